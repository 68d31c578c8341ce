// Interruptions with real signals sent to this process and to a child: the callback runs on the
// watch's thread with the signal, ignored signals stay ignored, and a child ends with 128+signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "driver/interruption.h"

namespace hn {
namespace {

using namespace std::chrono_literals;

// The disposition of `signal` set for the test's length, put back after.
class Disposition {
 public:
  Disposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &previous_);
  }
  ~Disposition() { ::sigaction(signal_, &previous_, nullptr); }
  Disposition(const Disposition&) = delete;
  Disposition& operator=(const Disposition&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

bool blocked(int signal) {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(Interruption, EachSignalReachesTheCallbackOnTheWatchThread) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalName(signal));
    std::promise<std::pair<int, std::thread::id>> received;
    {
      InterruptionWatch watch([&](int got) {
        received.set_value({got, std::this_thread::get_id()});
      });
      EXPECT_EQ(watch.watched(), (std::vector<int>{SIGINT, SIGTERM, SIGHUP}));
      EXPECT_TRUE(blocked(signal));
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      auto future = received.get_future();
      ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
      const auto [got, thread] = future.get();
      EXPECT_EQ(got, signal);
      EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_FALSE(blocked(signal));  // the mask is as it was
  }
  EXPECT_EQ(signalName(SIGINT), "SIGINT");
  EXPECT_EQ(interruptionExitStatus(SIGINT), 130);
  EXPECT_EQ(interruptionExitStatus(SIGTERM), 143);
  EXPECT_EQ(interruptionExitStatus(SIGHUP), 129);
}

TEST(Interruption, IgnoredSignalStaysIgnored) {
  const Disposition ignoreHangUp(SIGHUP, SIG_IGN);
  std::promise<int> received;
  InterruptionWatch watch([&](int got) { received.set_value(got); });
  EXPECT_EQ(watch.watched(), (std::vector<int>{SIGINT, SIGTERM}));
  EXPECT_FALSE(blocked(SIGHUP));
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);  // ignored: this process goes on, nothing is called
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), SIGTERM);  // the first and only call
}

// A process that ends from its callback, as a run does: the status says which signal.
TEST(Interruption, ChildEndsWithTheStatusOfItsSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      InterruptionWatch watch([](int got) { ::_exit(interruptionExitStatus(got)); });
      [[maybe_unused]] const auto wrote = ::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
  }
}

}  // namespace
}  // namespace hn
