// What a run reports, as values: each step once, when it is over. The console's step lines are
// one view of these reports, the JSON events another.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "driver/run_history.h"
#include "harnwell/restart.h"

namespace hn {

/// The ids a step produced, each under a stable name ("sso_access_id").
using StepIds = std::vector<std::pair<std::string_view, std::string>>;

/// One step of a run, once it is over.
struct StepReport {
  std::string_view step;  // stable name, e.g. "appliance-sign-in"
  bool ok = true;
  StepIds ids;
  ComposedText error;  // why it failed; empty when ok
  std::chrono::milliseconds elapsed{0};
  std::optional<ConsoleLine> line;  // the step's line, when it prints one
  std::string_view changes;         // what the step changes; empty when it changes nothing
  bool afterRestart = false;        // the step comes after the services' restart
  int status = 0;                   // the status of the reply it failed on, when one did
};

/// How a finding of the check stands against what a clean run leaves.
enum class Standing {
  kInPlace,  // as a run leaves it, or nothing a run leaves
  kDiffers,  // a run would change it, or stop on it
  kUnknown,  // the check cannot read it; only a completed run vouches for it
};

/// One finding of the read-only check.
struct CheckReport {
  std::string_view step;   // stable name, e.g. "sso-auth-method"
  bool ok = true;          // false: this would stop a run
  std::string_view state;  // stable word, e.g. "current-key"
  std::string subject;     // what was checked, as the check's line names it
  std::string detail;      // what was found and what a run would do
  StepIds ids;
  ComposedText error;  // the failed call's error, when one failed
  std::chrono::milliseconds elapsed{0};
  Standing standing = Standing::kInPlace;
  std::string_view changes;       // the step's, as for StepReport
  bool afterRestart = false;      // the step's, as for StepReport
  bool stopsForRotation = false;  // would stop a run only because the run rotates the key first
  int status = 0;                 // the status of the reply the finding failed on, when one did
};

/// What the check recommends doing next.
struct NextStep {
  enum class Action { kNone, kRun, kFix } action = Action::kNone;
  std::vector<std::string> args;  // to add to the same command line, e.g. "-hm-rotate-key=false"
};

/// "none", "run" or "fix", as events name the action.
std::string_view actionName(NextStep::Action action);

/// The end of a run or a check.
struct RunSummary {
  bool check = false;
  int exitStatus = 0;
  std::vector<std::string_view> failedSteps;
  std::optional<bool> inPlace;  // the check's verdict
  std::chrono::milliseconds elapsed{0};
  std::optional<PriorRun> lastRun;  // the check's: the last run recorded against the appliance
  std::optional<NextStep> next;     // the check's recommendation
  bool interrupted = false;         // a signal ended the run or the check
};

/// Where a run's reports go. Called from the run's thread only.
class RunView : public RestartObserver {
 public:
  /// A step is over.
  virtual void step(const StepReport& report) = 0;
  /// A line that reports no step's outcome ("restarting Harnwell").
  virtual void note(const ConsoleLine& line) = 0;
  /// A finding of the check.
  virtual void checked(const CheckReport& report) = 0;
  /// The run or the check is over; nothing is reported after this.
  virtual void finished(const RunSummary& summary) = 0;
};

/// Milliseconds from `start` until now.
inline std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace hn
