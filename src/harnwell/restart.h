// Restarting the appliance's services and waiting until the vault services it hosts answer.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "console/console.h"
#include "console/spinner.h"
#include "harnwell/appliance.h"

namespace hn {

/// What the restart wait prints on, sleeps with and turns its spinner with.
struct RestartDeps {
  Console& console;
  Sleeper& sleeper;
  std::string term;               // the TERM value, empty when unset; picks spinner colours
  SpinnerPacer* pacer = nullptr;  // null: frames 100 ms apart
};

/// Checks the gateway, console and API health in that order; fails with the first check's
/// exchange error (any status but 200 fails).
Status<> Health(const Appliance& appliance);

/// Asks the appliance to restart its services (fails with that request's error, before any
/// wait) and then polls Health every 10 s, at most 100 times, behind a spinner; fails when no
/// check succeeded, naming the last check's error.
Status<> restart(const Appliance& appliance, RestartDeps deps);

}  // namespace hn
