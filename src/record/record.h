// The run record: one small file per appliance under the user's state directory that says what
// the last run from this machine did (its options that are no secrets, each step it completed,
// how it ended), and a lock that one run holds on it for as long as it runs, so that a second run
// against the same appliance stops before it sends anything.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hn::record {

/// Looks up an environment variable: its value, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

/// The process's own environment.
Environment processEnvironment();

/// The folder that holds the records: "$XDG_STATE_HOME/hnctl" (only an absolute XDG_STATE_HOME
/// counts), else "$HOME/.local/state/hnctl"; on Windows "%LOCALAPPDATA%\hnctl". Fails, naming the
/// variables, when none of them is set. Nothing is created.
Result<std::filesystem::path> stateDirectory(const Environment& env);

/// The record's file name for `applianceUrl`: its host and port as a readable slug and a short
/// hash of the URL without its user part, e.g. "appliance.example-443-1a2b3c4d.json". Two
/// spellings of one appliance that differ only in the user part share a record.
std::string recordFileName(std::string_view applianceUrl);

enum class Outcome { kRunning, kComplete, kFailed, kInterrupted };

/// "running", "complete", "failed" or "interrupted", as the record stores it.
std::string_view outcomeName(Outcome outcome);

struct CompletedStep {
  std::string name;
  std::string at;  // RFC 3339, UTC
};

/// What the record says about the last run against one appliance.
struct LastRun {
  std::string appliance;  // the URL without its user part
  std::string version;    // of the tool that ran
  std::map<std::string, std::string> options;
  std::vector<CompletedStep> steps;  // in the order they completed
  Outcome outcome = Outcome::kRunning;
  std::string step;    // failed at, interrupted during, or (running) the step under way; may be ""
  int signal = 0;      // interrupted by; 0 when no signal is known
  bool ended = false;  // the run said how it ended; false: it died without a word (see readLastRun)
  long long pid = 0;
  std::string started;   // RFC 3339, UTC
  std::string finished;  // RFC 3339, UTC; empty while running or when the run died unseen
};

/// The last run against `applianceUrl` recorded in `directory`, or nothing when there is none.
/// Takes no lock. A record that still says "running" while nobody holds its lock belongs to a
/// run that died unseen (a SIGKILL, a power cut): it reads as interrupted during the step that
/// was under way (or after its last completed step), `ended` false. Fails only when the record
/// exists but cannot be read or is not a record.
Result<std::optional<LastRun>> readLastRun(const std::filesystem::path& directory,
                                           std::string_view applianceUrl);

/// Why a record cannot be opened for a run.
struct OpenError {
  enum class Kind {
    kHeld,         // another run holds the lock: `holderPid`, `holderStarted`
    kUnavailable,  // the folder or the record cannot be made or written: `folder`
  };
  Kind kind;
  std::string text;  // one line, without newline, ready for standard error
  long long holderPid = 0;
  std::string holderStarted;
  std::filesystem::path folder;
};

/// The time the record uses; replaceable in tests.
using Clock = std::function<std::chrono::system_clock::time_point()>;

class Lock;  // the platform's lock on the record

/// The record of the run under way, with the appliance's lock held until it is destroyed.
/// Every change is written at once, atomically (a temporary file, flushed, then renamed over the
/// record), with mode 0600 on POSIX.
class HeldRecord {
 public:
  /// Locks the record of `applianceUrl` in `directory` (made, with mode 0700, when missing)
  /// without waiting, and writes a record that says "running" with `options` (names whose
  /// values are secrets are dropped), `version`, this process's id and the time.
  static Result<HeldRecord, OpenError> open(const std::filesystem::path& directory,
                                            std::string_view applianceUrl,
                                            std::map<std::string, std::string> options,
                                            std::string_view version, Clock clock = {});

  HeldRecord(HeldRecord&&) noexcept;
  HeldRecord& operator=(HeldRecord&&) noexcept;
  ~HeldRecord();  // releases the lock; the record stays as last written

  /// The step now under way; what an interruption, or a death unseen, is reported during.
  Status<> stepStarted(std::string_view name);
  /// `name` completed: appended to the steps.
  Status<> stepCompleted(std::string_view name);
  /// How the run ended: complete, failed at `step`, or interrupted during `step` by `signal`.
  Status<> finish(Outcome outcome, std::string_view step = "", int signal = 0);

  const LastRun& contents() const { return run_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  HeldRecord(std::filesystem::path path, std::unique_ptr<Lock> lock, LastRun run, Clock clock);
  Status<> write();

  std::filesystem::path path_;
  std::unique_ptr<Lock> lock_;
  LastRun run_;
  Clock clock_;
};

}  // namespace hn::record
