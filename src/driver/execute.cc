#include "driver/execute.h"

#include <algorithm>
#include <chrono>

#include "base/exit_status.h"

namespace hn {
namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string_view actionName(NextStep::Action action) {
  switch (action) {
    case NextStep::Action::kRun:
      return "run";
    case NextStep::Action::kFix:
      return "fix";
    case NextStep::Action::kNone:
      break;
  }
  return "none";
}

NextStep nextStep(bool inPlace, bool realStops, bool rotationStops, bool rotateKey,
                  const PriorRun& last) {
  if (realStops) return {NextStep::Action::kFix, {}};
  if (inPlace) return {NextStep::Action::kNone, {}};
  if (rotationStops || (rotateKey && startedSsoAuthMethod(last))) {
    return {NextStep::Action::kRun, {"-hm-rotate-key=false"}};
  }
  return {NextStep::Action::kRun, {}};
}

Execution::Progress Execution::progress() const {
  const std::lock_guard lock(progressMutex_);
  return progress_;
}

void Execution::stepBegan(const Step& step) {
  const std::lock_guard lock(progressMutex_);
  progress_.begun = true;
  progress_.current = step.name;
  if (step.name == kSsoAuthMethodStep) progress_.ssoStarted = true;
}

void Execution::stepEnded(const Step& step, bool ok) {
  const std::lock_guard lock(progressMutex_);
  progress_.current = {};
  progress_.last = step.name;
  if (ok && !progress_.check && !step.changes.empty()) progress_.changed.push_back(step.changes);
}

int Execution::run() {
  const auto begun = Clock::now();
  observer_.runStarted();
  std::vector<std::string_view> succeeded;
  std::vector<std::string_view> failed;
  bool stopped = false;
  for (const Step& step : plan_) {
    if (stopped) break;
    if (!step.wanted(state_.settings)) continue;
    if (!step.needs.empty() && !contains(succeeded, step.needs)) continue;
    const auto at = Clock::now();
    stepBegan(step);
    observer_.stepStarted(step);
    Applied applied = step.apply(state_);
    stepEnded(step, applied.ok);
    (applied.ok ? succeeded : failed).push_back(step.name);
    // Before the restart, a failure ends the run; from it on, every step is attempted.
    if (!applied.ok && !step.afterRestart) stopped = true;
    view_.step({step.name, applied.ok, std::move(applied.ids), std::move(applied.error),
                elapsedSince(at), std::move(applied.line), step.changes, step.afterRestart,
                applied.status});
    observer_.stepCompleted(step, applied.ok);
  }
  const int status = failed.empty() ? kExitSuccess : kExitFailure;
  const RunSummary summary{
      false,        status, std::move(failed), std::nullopt, elapsedSince(begun), std::nullopt,
      std::nullopt, false};
  view_.finished(summary);
  observer_.runEnded(summary);
  return status;
}

int Execution::check(const RunHistory& history) {
  const auto begun = Clock::now();
  {
    const std::lock_guard lock(progressMutex_);
    progress_.check = true;
  }
  std::vector<std::string_view> wouldStop;
  bool realStops = false;
  bool rotationStops = false;
  bool allInPlace = true;
  for (const Step& step : plan_) {
    if (!step.wanted(state_.settings)) continue;
    const auto at = Clock::now();
    stepBegan(step);
    std::vector<CheckReport> reports = step.probe(state_);
    stepEnded(step, true);
    for (CheckReport& report : reports) {
      report.elapsed = elapsedSince(at);
      report.changes = step.changes;
      report.afterRestart = step.afterRestart;
      if (!report.ok && !contains(wouldStop, step.name)) wouldStop.push_back(step.name);
      if (!report.ok) (report.stopsForRotation ? rotationStops : realStops) = true;
      allInPlace = allInPlace && report.standing != Standing::kDiffers;
      view_.checked(report);
    }
  }
  PriorRun last = history.lastRun();
  const bool inPlace =
      allInPlace && last.outcome == PriorRun::Outcome::kComplete && last.sameOptions;
  const int status = wouldStop.empty() ? kExitSuccess : kExitFailure;
  NextStep next = nextStep(inPlace, realStops, rotationStops, state_.settings.rotateKey, last);
  view_.finished({true, status, std::move(wouldStop), inPlace, elapsedSince(begun), std::move(last),
                  std::move(next), false});
  return status;
}

}  // namespace hn
