// Interruptions of a run: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break and the
// console's closing on Windows. A watch turns each into a call on an ordinary thread, where the
// run may take locks, stop its spinner, write its last lines and end with interruptionExitStatus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exit_status.h"

namespace hn {

/// The signal numbers a watch reports. POSIX: the system's. Windows: Ctrl-C as 2 (SIGINT),
/// Ctrl-Break as 21 (SIGBREAK) and the console's closing (or the user's logoff, or a shutdown)
/// as 1, the number of a POSIX hang-up.
inline constexpr int kSignalHangUp = 1;
inline constexpr int kSignalInterrupt = 2;
inline constexpr int kSignalTerminate = 15;
inline constexpr int kSignalBreak = 21;

/// "SIGINT", "SIGTERM", "SIGHUP", "SIGBREAK", or "signal N".
std::string signalName(int signal);

/// Watches the interruptions from its construction to its destruction. Construct it on the main
/// thread before any other thread starts (POSIX: the signals are blocked in the constructing
/// thread, and threads inherit that; a thread made earlier could still receive one and end the
/// process at once). An interruption that the process ignored when the watch began (nohup, a
/// shell's "trap '' INT", a console group started without Ctrl-C) stays ignored and is not
/// watched. One watch at a time per process.
class InterruptionWatch {
 public:
  /// `onInterruption` runs on a thread of the watch, once per interruption received, never two
  /// at once. It may end the process; when it returns, the watch goes on.
  explicit InterruptionWatch(std::function<void(int signal)> onInterruption);
  ~InterruptionWatch();  // stops the thread and puts the signals back as they were
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;

  /// The signals being watched: those of the platform less the ignored ones.
  const std::vector<int>& watched() const;

  class Platform;

 private:
  std::unique_ptr<Platform> platform_;
};

}  // namespace hn
