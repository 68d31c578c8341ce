#include "console/spinner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace hn {
namespace {

using Writes = std::vector<std::string>;

// Keeps every write apart, so that a frame split over two writes shows.
class WriteLog final : public Output {
 public:
  explicit WriteLog(bool terminal) : terminal_(terminal) {}
  void write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes);
  }
  bool isTerminal() const override { return terminal_; }
  Writes writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  Writes writes_;
  bool terminal_;
};

// Frames advance only when the test calls tick(), which returns once the spinner's task has
// handled that tick. With `honourStop` false a tick can still arrive after stop, as a tick that
// was already under way would.
class ManualPacer final : public SpinnerPacer {
 public:
  explicit ManualPacer(bool honourStop = true) : honourStop_(honourStop) {}

  void run(std::stop_token stop, const std::function<bool()>& drawNext) override {
    std::unique_lock lock(mutex_);
    finished_ = false;
    while (true) {
      if (honourStop_) {
        changed_.wait(lock, stop, [&] { return pending_ > 0; });
        if (stop.stop_requested()) break;
      } else {
        changed_.wait(lock, [&] { return pending_ > 0; });
      }
      --pending_;
      lock.unlock();
      const bool more = drawNext();
      lock.lock();
      ++handled_;
      changed_.notify_all();
      if (!more) break;
    }
    finished_ = true;
    changed_.notify_all();
  }

  void tick() {
    std::unique_lock lock(mutex_);
    const int target = handled_ + 1;
    ++pending_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return handled_ >= target || finished_; });
  }

 private:
  const bool honourStop_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int pending_ = 0;
  int handled_ = 0;
  bool finished_ = false;
};

TEST(SpinnerTest, PlainFramesCycleEachInOneWriteAndStopErasesTheLast) {
  WriteLog out(/*terminal=*/false);
  ManualPacer pacer;
  Spinner spinner(out, "xterm-256color", &pacer);
  spinner.start();
  for (int i = 0; i < 4; ++i) pacer.tick();
  spinner.stop();
  EXPECT_EQ(out.writes(), (Writes{"\r| ", "\r   \r\r/ ", "\r   \r\r- ", "\r   \r\r\\ ",
                                  "\r   \r\r| ", "\r   \r"}));
}

TEST(SpinnerTest, ColouredFramesWrapOnlyTheCharacterAndEraseThreeColumns) {
  WriteLog out(/*terminal=*/true);
  ManualPacer pacer;
  Spinner spinner(out, "xterm", &pacer);
  spinner.start();
  pacer.tick();
  spinner.stop();
  EXPECT_EQ(out.writes(), (Writes{"\r\x1b[37m|\x1b[0m ", "\r   \r\r\x1b[37m/\x1b[0m ", "\r   \r"}));
}

TEST(SpinnerTest, ColoursNeedATerminalATermOtherThanDumbAndNoNoColor) {
  struct Case {
    bool terminal;
    std::string term;
    bool noColour;
    bool colours;
  };
  for (const Case& c : {Case{true, "xterm", false, true}, Case{true, "", false, true},
                        Case{true, "dumb", false, false}, Case{false, "xterm", false, false},
                        Case{true, "xterm", true, false}}) {
    EXPECT_EQ(spinnerColours(WriteLog(c.terminal), c.term, c.noColour), c.colours)
        << "terminal=" << c.terminal << " TERM=" << c.term << " NO_COLOR=" << c.noColour;
  }
  // The frames themselves stay; only their colour goes.
  WriteLog out(/*terminal=*/true);
  ManualPacer pacer;
  Spinner spinner(out, "xterm", &pacer, /*noColour=*/true);
  spinner.start();
  spinner.stop();
  const Writes writes = out.writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), "\r| ");
  for (const std::string& write : writes) EXPECT_EQ(write.find('\x1b'), std::string::npos) << write;
}

TEST(SpinnerTest, RepeatedStartAndStopChangeNothingAndARestartBeginsAtTheBar) {
  WriteLog out(/*terminal=*/false);
  ManualPacer pacer;
  Spinner spinner(out, "xterm", &pacer);
  spinner.stop();
  spinner.start();
  spinner.start();
  pacer.tick();
  spinner.stop();
  spinner.stop();
  spinner.start();
  spinner.stop();
  EXPECT_EQ(out.writes(), (Writes{"\r| ", "\r   \r\r/ ", "\r   \r", "\r| ", "\r   \r"}));
}

TEST(SpinnerTest, ATickArrivingAfterStopDrawsNothing) {
  WriteLog out(/*terminal=*/false);
  ManualPacer pacer(/*honourStop=*/false);
  Spinner spinner(out, "xterm", &pacer);
  spinner.start();
  spinner.stop();
  pacer.tick();
  EXPECT_EQ(out.writes(), (Writes{"\r| ", "\r   \r"}));
}

TEST(SpinnerTest, StopEndsTheTimedPauseWithoutWaitingItOut) {
  // A pause of an hour: the test only finishes when stop cuts it short.
  WriteLog out(/*terminal=*/false);
  TimedSpinnerPacer pacer(std::chrono::hours(1));
  {
    Spinner spinner(out, "xterm", &pacer);
    spinner.start();
    spinner.stop();
  }
  EXPECT_EQ(out.writes(), (Writes{"\r| ", "\r   \r"}));
}

TEST(SpinnerTest, NothingFollowsTheStopWithRealPacing) {
  WriteLog out(/*terminal=*/false);
  TimedSpinnerPacer pacer(std::chrono::milliseconds(1));
  Spinner spinner(out, "xterm", &pacer);
  spinner.start();
  while (out.writes().size() < 3) std::this_thread::yield();
  spinner.stop();
  const Writes atStop = out.writes();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(out.writes(), atStop);
  EXPECT_EQ(atStop.back(), "\r   \r");
}

}  // namespace
}  // namespace hn
