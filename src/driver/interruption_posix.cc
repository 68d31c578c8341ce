#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "driver/interruption.h"

namespace hn {

static_assert(SIGHUP == kSignalHangUp && SIGINT == kSignalInterrupt && SIGTERM == kSignalTerminate);

// The watched signals stay blocked in every thread, so that none of them ends the process or
// runs a handler; one thread takes them from a signalfd, asleep until one arrives or the watch
// ends (told through an eventfd). A signal arriving after the watch stays pending and, once
// the mask is put back, acts as it always would.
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
    signals_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (signals_ < 0 || stop_ < 0) return;  // the signals stay blocked and pending, unwatched
    thread_ = std::thread([this] { watch(); });
  }

  ~Platform() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (signals_ >= 0) ::close(signals_);
    if (stop_ >= 0) ::close(stop_);
    if (!watched_.empty()) ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }

  const std::vector<int>& watched() const { return watched_; }

 private:
  void watch() {
    pollfd watched[] = {{signals_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(signals_, &info, sizeof info) == sizeof info) {
        onInterruption_(static_cast<int>(info.ssi_signo));
      }
    }
  }

  std::function<void(int)> onInterruption_;
  sigset_t set_{};
  sigset_t previousMask_{};
  std::vector<int> watched_;
  int signals_ = -1;
  int stop_ = -1;
  std::thread thread_;  // last: started once the rest is ready
};

InterruptionWatch::InterruptionWatch(std::function<void(int)> onInterruption)
    : platform_(std::make_unique<Platform>(std::move(onInterruption))) {}

InterruptionWatch::~InterruptionWatch() = default;

const std::vector<int>& InterruptionWatch::watched() const {
  return platform_->watched();
}

}  // namespace hn
