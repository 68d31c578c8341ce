// Executes the plan as a run, which applies each step, or as the check, which probes each step
// and changes nothing. Each step is reported once to the view.
#pragma once

#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "driver/plan.h"
#include "driver/report.h"
#include "driver/run_history.h"

namespace hn {

/// Told of a run's progress, for what keeps a trace of runs; every call does nothing unless
/// overridden. Only runs are told, never the check.
class ExecutionObserver {
 public:
  virtual ~ExecutionObserver() = default;
  virtual void runStarted() {}
  virtual void stepStarted(const Step&) {}
  virtual void stepCompleted(const Step&, bool /*ok*/) {}
  virtual void runEnded(const RunSummary&) {}
};

class Execution {
 public:
  Execution(std::span<const Step> plan, PlanState& state, RunView& view,
            ExecutionObserver* observer = nullptr)
      : plan_(plan), state_(state), view_(view), observer_(observer ? *observer : noObserver_) {}
  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;

  /// Applies the steps the options want, in order. Before the restart a failed step ends the
  /// run; from the restart on every step is attempted, unless a step it needs failed. Gives the
  /// exit status: 0 when no step failed, else 1.
  int run();

  /// Probes the steps the options want, in order, sending nothing that changes anything. Gives
  /// 0 when nothing found would stop a run, else 1. The appliance counts as in place only when
  /// every finding is and `history`'s last run, with the same option values, completed: that
  /// run vouches for what the check cannot read.
  int check(const RunHistory& history);

  /// Where the execution stands, as another thread (an interruption's) may ask at any time.
  struct Progress {
    bool check = false;
    bool begun = false;                     // a step has started
    std::string_view current;               // the step under way; empty between steps
    std::string_view last;                  // the step that ended last
    std::vector<std::string_view> changed;  // what the steps that succeeded changed, in order
    bool ssoStarted = false;                // the SSO auth method step has started
  };
  Progress progress() const;

 private:
  void stepBegan(const Step& step);
  void stepEnded(const Step& step, bool ok);

  std::span<const Step> plan_;
  PlanState& state_;
  RunView& view_;
  ExecutionObserver noObserver_;
  ExecutionObserver& observer_;
  mutable std::mutex progressMutex_;
  Progress progress_;
};

/// What the check recommends after its findings: fix what stops a run; nothing when in place;
/// else run again, with the rotation off when a rotation would strand single sign-on.
NextStep nextStep(bool inPlace, bool realStops, bool rotationStops, bool rotateKey,
                  const PriorRun& last);

}  // namespace hn
