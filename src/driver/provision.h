// The three provisioning stages of a run, in the order they run, sharing one state. Each step is
// reported once, as a value, to the run's view.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "driver/report.h"
#include "harnwell/appliance.h"
#include "harnwell/auth_keys.h"
#include "json/secrets.h"
#include "options/options.h"
#include "quorvane/quorvane_conn.h"

namespace hn {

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
  std::vector<std::string_view> failedSteps;  // each step that printed a failure line
};

class Provisioning {
 public:
  /// Every token and key the run receives is added to `secrets` the moment it arrives.
  Provisioning(const Options& options, Appliance& appliance, RunView& view, Sleeper& sleeper,
               json::Secrets& secrets)
      : options_(options),
        appliance_(appliance),
        view_(view),
        sleeper_(sleeper),
        secrets_(secrets) {}

  /// Runs the three stages and reports their end; false when a step failed.
  bool run();

 private:
  struct StepStart {
    std::string_view name;
    std::chrono::steady_clock::time_point at;
  };
  static StepStart begin(std::string_view name) { return {name, std::chrono::steady_clock::now()}; }
  void succeeded(const StepStart& step, std::optional<ConsoleLine> line, StepIds ids = {});
  /// Reports the failure with its line; gives false, for the stages that end there.
  bool failed(const StepStart& step, ConsoleLine line, std::string error);
  bool failed(const StepStart& step, std::string literal, const Error& error);

  bool signInToAppliance();
  bool bootstrapVault();
  bool handOverGateway();
  void finishGateway();

  const Options& options_;
  Appliance& appliance_;
  RunView& view_;
  Sleeper& sleeper_;
  json::Secrets& secrets_;
  RunState state_;
};

}  // namespace hn
