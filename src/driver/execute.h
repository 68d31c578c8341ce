// Executes the plan as a run, which applies each step, or as the check, which probes each step
// and changes nothing. Each step is reported once to the view.
#pragma once

#include <span>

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

 private:
  std::span<const Step> plan_;
  PlanState& state_;
  RunView& view_;
  ExecutionObserver noObserver_;
  ExecutionObserver& observer_;
};

}  // namespace hn
