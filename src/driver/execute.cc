#include "driver/execute.h"

#include <algorithm>
#include <chrono>

#include "driver/run.h"

namespace hn {
namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

int Execution::run() {
  const auto started = Clock::now();
  observer_.runStarted();
  std::vector<std::string_view> succeeded;
  std::vector<std::string_view> failed;
  bool ended = false;
  for (const Step& step : plan_) {
    if (ended) break;
    if (!step.wanted(state_.settings)) continue;
    if (!step.needs.empty() && !contains(succeeded, step.needs)) continue;
    const auto at = Clock::now();
    observer_.stepStarted(step);
    Applied applied = step.apply(state_);
    (applied.ok ? succeeded : failed).push_back(step.name);
    // Before the restart, a failure ends the run; from it on, every step is attempted.
    if (!applied.ok && !step.afterRestart) ended = true;
    view_.step({step.name, applied.ok, std::move(applied.ids), std::move(applied.error),
                elapsedSince(at), std::move(applied.line), step.changes, step.afterRestart});
    observer_.stepCompleted(step, applied.ok);
  }
  const int status = failed.empty() ? kExitSuccess : kExitFailure;
  const RunSummary summary{
      false, status, std::move(failed), std::nullopt, elapsedSince(started), std::nullopt};
  view_.finished(summary);
  observer_.runEnded(summary);
  return status;
}

int Execution::check(const RunHistory& history) {
  const auto started = Clock::now();
  std::vector<std::string_view> wouldStop;
  bool allInPlace = true;
  for (const Step& step : plan_) {
    if (!step.wanted(state_.settings)) continue;
    const auto at = Clock::now();
    for (CheckReport& report : step.probe(state_)) {
      report.elapsed = elapsedSince(at);
      report.changes = step.changes;
      report.afterRestart = step.afterRestart;
      if (!report.ok && !contains(wouldStop, step.name)) wouldStop.push_back(step.name);
      allInPlace = allInPlace && report.standing != Standing::kDiffers;
      view_.checked(report);
    }
  }
  PriorRun last = history.lastRun();
  const bool inPlace =
      allInPlace && last.outcome == PriorRun::Outcome::kComplete && last.sameOptions;
  const int status = wouldStop.empty() ? kExitSuccess : kExitFailure;
  view_.finished(
      {true, status, std::move(wouldStop), inPlace, elapsedSince(started), std::move(last)});
  return status;
}

}  // namespace hn
