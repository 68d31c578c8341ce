#include "driver/interrupted.h"

#include <cstdlib>

#include "driver/interruption.h"

namespace hn {
namespace {

std::string whereText(const Execution::Progress& progress) {
  if (!progress.current.empty()) return "during " + std::string(progress.current);
  if (progress.begun) return "after " + std::string(progress.last);
  return "before the first step";
}

// The step the record and the summary name: the one under way, else the last one that ended.
std::string_view stepOf(const Execution::Progress& progress) {
  return progress.current.empty() ? progress.last : progress.current;
}

}  // namespace

std::string interruptionLine(int signal, const Execution::Progress& progress, bool rotateKey) {
  std::string changed;
  for (const std::string_view change : progress.changed) {
    changed += (changed.empty() ? "" : ", ") + std::string(change);
  }
  if (changed.empty()) changed = "nothing was changed";
  // A new run would rotate the key that the SSO auth method of this one may already trust.
  const bool keepKey = rotateKey && !progress.check && progress.ssoStarted;
  return "interrupted by " + signalName(signal) + " " + whereText(progress) + ": " + changed +
         "; run the same command again" + (keepKey ? " with -hm-rotate-key=false" : "") +
         " to finish";
}

void InterruptionHandler::operator()(int signal) {
  // Held to the end: nothing is written after the last line.
  const auto held = streams_.lock.hold();  // NOLINT(clang-analyzer-deadcode.DeadStores)
  const Execution::Progress progress = execution_.progress();
  const std::string_view step = stepOf(progress);
  if (recorder_ != nullptr) recorder_->interrupted(step, signal, true);
  const std::string erasure = console_.spinnerErasure();
  if (!erasure.empty()) streams_.out.write(erasure);
  if (json_ != nullptr) {
    RunSummary summary;
    summary.check = progress.check;
    summary.exitStatus = interruptionExitStatus(signal);
    if (!step.empty()) summary.failedSteps.push_back(step);
    summary.interrupted = true;
    summary.elapsed = elapsedSince(started_);
    streams_.out.write(json_->interruptedText(summary));
  }
  streams_.err.write(interruptionLine(signal, progress, rotateKey_) + "\n");
  std::_Exit(interruptionExitStatus(signal));
}

}  // namespace hn
