#include <windows.h>

#include <mutex>

#include "driver/interruption.h"

namespace hn {
namespace {

// The console calls its handlers with nothing but the event: the watch in force is found here.
// Only the watch's constructor and destructor write it.
InterruptionWatch::Platform* activeWatch = nullptr;
std::mutex activeWatchMutex;

int signalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return kSignalInterrupt;
    case CTRL_BREAK_EVENT:
      return kSignalBreak;
    default:  // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
      return kSignalHangUp;
  }
}

}  // namespace

// The console runs each handler call on a thread of its own, an ordinary thread: the callback
// runs there. A process whose Ctrl-C is ignored (started with the flag that a new process group
// or SetConsoleCtrlHandler(NULL, TRUE) sets) gets no Ctrl-C events at all, so it stays ignored.
// After a close event returns, Windows ends the process: the callback should finish first.
class InterruptionWatch::Platform {
 public:
  explicit Platform(std::function<void(int)> onInterruption)
      : onInterruption_(std::move(onInterruption)) {
    watched_ = {kSignalInterrupt, kSignalBreak, kSignalHangUp};
    {
      const std::lock_guard lock(activeWatchMutex);
      activeWatch = this;
    }
    ::SetConsoleCtrlHandler(&Platform::handle, TRUE);
  }

  ~Platform() {
    ::SetConsoleCtrlHandler(&Platform::handle, FALSE);
    const std::lock_guard lock(activeWatchMutex);
    activeWatch = nullptr;
  }

  const std::vector<int>& watched() const { return watched_; }

 private:
  static BOOL WINAPI handle(DWORD event) {
    const std::lock_guard lock(activeWatchMutex);  // one callback at a time
    if (activeWatch == nullptr) return FALSE;
    activeWatch->onInterruption_(signalOf(event));
    return TRUE;
  }

  std::function<void(int)> onInterruption_;
  std::vector<int> watched_;
};

InterruptionWatch::InterruptionWatch(std::function<void(int)> onInterruption)
    : platform_(std::make_unique<Platform>(std::move(onInterruption))) {}

InterruptionWatch::~InterruptionWatch() = default;

const std::vector<int>& InterruptionWatch::watched() const {
  return platform_->watched();
}

}  // namespace hn
