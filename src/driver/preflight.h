// The read-only check: signs in to the appliance and to the vault, then reports, one finding per
// planned step, what a run would do and what would stop it. It sends nothing that changes
// anything: the two sign-ins, GETs, and the vault's look-ups.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/report.h"
#include "harnwell/appliance.h"
#include "harnwell/public_key_jwk.h"
#include "json/secrets.h"
#include "options/options.h"
#include "quorvane/quorvane_conn.h"

namespace hn {

class Preflight {
 public:
  Preflight(const Options& options, Appliance& appliance, RunView& view, json::Secrets& secrets)
      : options_(options), appliance_(appliance), view_(view), secrets_(secrets) {}

  /// Runs every check and gives the exit status: 0 when nothing found would stop a run, else 1.
  int run();

 private:
  // What the findings hand on to each other, and whether the vault already holds what a run
  // leaves there.
  struct Found {
    std::optional<PublicKeyJwkS> applianceKey;
    std::string vaultToken;
    std::string ssoAccessId;
    bool ssoInPlace = false;
    std::string gwAccessId;
    std::string connectionId;  // the first listed connection, when it is the Gateway-Admin's
    bool configInPlace = false;
    bool keyInPlace = false;
    bool servicesAnswer = true;  // every health check answered
  };

  void report(CheckReport finding, std::chrono::steady_clock::time_point started);
  bool signInToAppliance();
  void checkAuthKeys();
  bool signInToVault(QuorvaneConn& api);
  void checkSsoAuthMethod(QuorvaneConn& api);
  void checkGatewayAdmin(QuorvaneConn& api);
  void checkGatewayConnection();
  void checkGatewayConfiguration();
  void checkProtectionKey(QuorvaneConn& api);
  void checkHealth();

  const Options& options_;
  Appliance& appliance_;
  RunView& view_;
  json::Secrets& secrets_;
  Found found_;
  std::vector<std::string_view> failedSteps_;
};

}  // namespace hn
