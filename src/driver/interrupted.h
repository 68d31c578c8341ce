// What a run or a check says and does when an interruption ends it: the spinner's frame erased,
// one line on standard error, the JSON summary with -json, the record marked interrupted, and
// the process ended with 128 + the signal's number.
#pragma once

#include <chrono>
#include <string>

#include "console/output.h"
#include "driver/console_view.h"
#include "driver/execute.h"
#include "driver/json_view.h"
#include "driver/run_record.h"

namespace hn {

/// The line, without its newline: which step was interrupted, what the run had changed, and the
/// command that finishes it.
std::string interruptionLine(int signal, const Execution::Progress& progress, bool rotateKey);

/// The process's console streams beneath the run's, and the lock that the run's writes take.
struct InterruptionStreams {
  OutputLock& lock;
  Output& out;
  Output& err;
};

class InterruptionHandler {
 public:
  /// `json` is set with -json; `recorder` in a run. The summary's time counts from here.
  InterruptionHandler(const InterruptionStreams& streams, const Execution& execution,
                      bool rotateKey, const ConsoleView& console, JsonView* json,
                      RunRecorder* recorder)
      : streams_(streams),
        execution_(execution),
        rotateKey_(rotateKey),
        console_(console),
        json_(json),
        recorder_(recorder) {}

  /// Says what was interrupted and ends the process; holds the output lock to the end, so that
  /// nothing else is written after the last line.
  [[noreturn]] void operator()(int signal);

 private:
  const InterruptionStreams& streams_;
  const Execution& execution_;
  bool rotateKey_;
  const ConsoleView& console_;
  JsonView* json_;
  RunRecorder* recorder_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace hn
