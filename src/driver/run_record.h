// The run record as runs and the check use it: a run keeps it while it runs, the check reads it,
// and a run with the rotation on reads it first so as not to strand single sign-on.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "driver/execute.h"
#include "driver/run_history.h"
#include "options/options.h"
#include "record/record.h"

namespace hn {

/// The appliance a record is kept for: -hm-url without its user part and its trailing "/".
std::string recordedAppliance(const Options& options);

/// What a record keeps of `options`: the compared ones and the other options that are no
/// secrets and decide what a run talks to.
std::map<std::string, std::string> recordedOptions(const Options& options);

/// The last run recorded in `directory` (or why no folder could be found) against the appliance
/// of `options`, compared with `options`. A record that cannot be read is kUnreadable.
PriorRun recordedPriorRun(const Result<std::filesystem::path>& directory, const Options& options);

/// The check's view of earlier runs: the record, read without a lock, never written.
class RecordedRunHistory final : public RunHistory {
 public:
  RecordedRunHistory(Result<std::filesystem::path> directory, const Options& options)
      : directory_(std::move(directory)), options_(options) {}
  PriorRun lastRun() const override { return recordedPriorRun(directory_, options_); }

 private:
  Result<std::filesystem::path> directory_;
  const Options& options_;
};

/// The line a run with the rotation on stops with when the last recorded run started the SSO
/// auth method.
inline constexpr std::string_view kRotationStrandsSso =
    "stop: an earlier run from this machine got past the SSO step, so a new auth key would strand "
    "single sign-on; run with -hm-rotate-key=false, or remove the SSO auth method first";

/// Keeps the record of the run under way: each step as it starts and completes, and how the run
/// ended. An interruption may end the run from another thread; one mutex orders the two.
/// Passes every call on to `next` when given.
class RunRecorder final : public ExecutionObserver {
 public:
  explicit RunRecorder(ExecutionObserver* next) : next_(next) {}

  void hold(record::HeldRecord held);

  void runStarted() override;
  void stepStarted(const Step& step) override;
  void stepCompleted(const Step& step, bool ok) override;
  void runEnded(const RunSummary& summary) override;

  /// Records that `signal` ended the run during (or after) `step`, unless the run ended first.
  /// Keeps the mutex locked when `keepLocked`: the caller ends the process next, and nothing may
  /// write the record after this.
  void interrupted(std::string_view step, int signal, bool keepLocked);

 private:
  ExecutionObserver* next_;
  std::mutex mutex_;
  std::optional<record::HeldRecord> held_;
  bool ended_ = false;
};

}  // namespace hn
