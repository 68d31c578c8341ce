/*
 * Connects the stored run record with the driver in both directions. Reading turns the last stored
 * run into a PriorRun and compares its options with the present ones. Writing goes through an
 * observer that notes steps and the end of a run under one mutex, and passes each call on only
 * after releasing it. Until hold() hands over a record, the observer just forwards.
 */
#include "driver/run_record.h"

#include "base/url.h"
#include "driver/plan.h"
#include "driver/run_settings.h"

namespace hn {
namespace {

PriorRun::Outcome outcomeOf(record::Outcome outcome) {
  switch (outcome) {
    case record::Outcome::kComplete:
      return PriorRun::Outcome::kComplete;
    case record::Outcome::kFailed:
      return PriorRun::Outcome::kFailed;
    case record::Outcome::kRunning:  // read as interrupted unless its run still holds the lock
    case record::Outcome::kInterrupted:
      break;
  }
  return PriorRun::Outcome::kInterrupted;
}

}  // namespace

std::string recordedAppliance(const Options& options) {
  return strippedUrl(settingsFor(options).applianceUrl);
}

std::map<std::string, std::string> recordedOptions(const Options& options) {
  std::map<std::string, std::string> kept;
  for (const auto& [name, value] : comparedOptions(options)) kept.emplace(name, value);
  kept.emplace("hm-url", recordedAppliance(options));
  kept.emplace("hm-user-name", options.hmUserName);
  kept.emplace("qvn-admin-access-id", options.qvnAdminAccessId);
  kept.emplace("hm-rotate-key", options.hmRotateKey);
  return kept;
}

PriorRun recordedPriorRun(const Result<std::filesystem::path>& directory, const Options& options) {
  PriorRun prior;
  if (!directory) {
    prior.outcome = PriorRun::Outcome::kUnreadable;
    prior.problem = directory.error().text;
    return prior;
  }
  auto last = record::readLastRun(*directory, recordedAppliance(options));
  if (!last) {
    prior.outcome = PriorRun::Outcome::kUnreadable;
    prior.problem = last.error().text;
    return prior;
  }
  // No record is no error: the outcome stays kNone and sameOptions stays false.
  if (!*last) return prior;
  const record::LastRun& run = **last;
  prior.outcome = outcomeOf(run.outcome);
  prior.step = run.step;
  // A run with no finish time is dated by its start.
  prior.at = run.finished.empty() ? run.started : run.finished;
  prior.sameOptions = true;
  for (const auto& [name, value] : comparedOptions(options)) {
    const auto recorded = run.options.find(std::string(name));
    // An option absent from the record counts as different, even when its present value is empty.
    if (recorded == run.options.end() || recorded->second != value) prior.sameOptions = false;
  }
  for (const record::CompletedStep& step : run.steps) prior.completedSteps.push_back(step.name);
  return prior;
}

void RunRecorder::hold(record::HeldRecord held) {
  const std::lock_guard lock(mutex_);
  held_.emplace(std::move(held));
}

// A record that cannot be written mid-run loses its trace, not the run: the run goes on.
void RunRecorder::runStarted() {
  if (next_ != nullptr) next_->runStarted();
}

void RunRecorder::stepStarted(const Step& step) {
  {
    const std::lock_guard lock(mutex_);
    if (held_) (void)held_->stepStarted(step.name);
  }
  if (next_ != nullptr) next_->stepStarted(step);
}

void RunRecorder::stepCompleted(const Step& step, bool ok) {
  {
    const std::lock_guard lock(mutex_);
    // A failed step is not written here; runEnded names it, as the first entry of failedSteps.
    if (held_ && ok) (void)held_->stepCompleted(step.name);
  }
  if (next_ != nullptr) next_->stepCompleted(step, ok);
}

void RunRecorder::runEnded(const RunSummary& summary) {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so that an interrupted() arriving later leaves the outcome written here
    // alone.
    ended_ = true;
    if (held_) {
      if (summary.failedSteps.empty()) {
        (void)held_->finish(record::Outcome::kComplete);
      } else {
        (void)held_->finish(record::Outcome::kFailed, summary.failedSteps.front());
      }
    }
  }
  if (next_ != nullptr) next_->runEnded(summary);
}

void RunRecorder::interrupted(std::string_view step, int signal, bool keepLocked) {
  std::unique_lock lock(mutex_);
  if (held_ && !ended_) (void)held_->finish(record::Outcome::kInterrupted, step, signal);
  // release() gives up ownership without unlocking, so mutex_ stays locked after the return and a
  // later observer call that takes it blocks for good.
  if (keepLocked) (void)lock.release();
}

}  // namespace hn
