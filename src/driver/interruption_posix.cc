#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "driver/interruption.h"

namespace hn {

static_assert(SIGHUP == kSignalHangUp && SIGINT == kSignalInterrupt && SIGTERM == kSignalTerminate);

// The watched signals stay blocked in every thread, so that none of them ends the process or
// runs a handler; one thread takes them with sigtimedwait. The time-out only lets the thread see
// that the watch ends: a signal arriving meanwhile stays pending and is taken on the next turn,
// or, after the watch, acts as it always would.
class InterruptionWatch::Platform {
 public:
  explicit Platform(std::function<void(int)> onInterruption)
      : onInterruption_(std::move(onInterruption)) {
    sigemptyset(&set_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      sigaddset(&set_, signal);
      watched_.push_back(signal);
    }
    if (watched_.empty()) return;
    ::pthread_sigmask(SIG_BLOCK, &set_, &previousMask_);
    thread_ = std::thread([this] { watch(); });
  }

  ~Platform() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }

  const std::vector<int>& watched() const { return watched_; }

 private:
  void watch() {
    const timespec turn{0, 50'000'000};
    while (!stopping_) {
      const int signal = ::sigtimedwait(&set_, nullptr, &turn);
      if (signal > 0) onInterruption_(signal);
    }
  }

  std::function<void(int)> onInterruption_;
  sigset_t set_{};
  sigset_t previousMask_{};
  std::vector<int> watched_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

InterruptionWatch::InterruptionWatch(std::function<void(int)> onInterruption)
    : platform_(std::make_unique<Platform>(std::move(onInterruption))) {}

InterruptionWatch::~InterruptionWatch() = default;

const std::vector<int>& InterruptionWatch::watched() const {
  return platform_->watched();
}

}  // namespace hn
