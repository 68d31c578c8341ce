// The three provisioning stages of a run, in the order they run, sharing one state.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "console/console.h"
#include "harnwell/appliance.h"
#include "harnwell/auth_keys.h"
#include "options/options.h"
#include "quorvane/quorvane_conn.h"

namespace hn {

/// What the console needs to know for the restart spinner's colours.
struct TerminalInfo {
  std::string term;  // the TERM environment variable, empty when unset
};

/// The values the stages hand on to each other.
struct RunState {
  ListAuthKeysOutput keys;
  std::unique_ptr<QuorvaneConn> quorvaneApi;
  std::string quorvaneToken;
  std::string ssoAccessId;
  std::string gwAccessId;
  GatewayAdmin gwAdminCreds;
  std::string connId;
  std::string cfFrId;
  std::string gwToken;
  bool failed = false;  // a failure line was printed
};

class Provisioning {
 public:
  Provisioning(const Options& options, Appliance& appliance, Console& console, Sleeper& sleeper,
               TerminalInfo terminal)
      : options_(options),
        appliance_(appliance),
        console_(console),
        sleeper_(sleeper),
        terminal_(std::move(terminal)) {}

  /// Runs the three stages; false when a failure line was printed.
  bool run();

 private:
  bool signInToAppliance();
  bool bootstrapVault();
  void handOverGateway();
  void fail(std::initializer_list<std::string_view> operands);

  const Options& options_;
  Appliance& appliance_;
  Console& console_;
  Sleeper& sleeper_;
  TerminalInfo terminal_;
  RunState state_;
};

}  // namespace hn
