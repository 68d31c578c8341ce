// The record between processes: modes on disk, a holder in another process, and a holder that
// is killed while its run is under way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "record/record.h"

namespace hn::record {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUrl = "https://appliance.example";

// Names a folder without creating it; the process id keeps test processes running side by side
// apart.
fs::path freshFolder(const char* label) {
  return fs::temp_directory_path() /
         (std::string("hnctl-record-") + label + "-" + std::to_string(::getpid()));
}

unsigned modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Drops the file type bits: 040700 for a folder gives 0700.
  return status.st_mode & 07777;
}

// A child process that holds the record, has started `step`, and waits to be killed.
class HoldingChild {
 public:
  HoldingChild(const fs::path& dir, const char* step) {
    // The pipe tells the parent when to go on: the child sends a byte once its record is written.
    // If the child dies first, read returns 0 instead of blocking, because the parent has closed
    // its own write end.
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // Opened after the fork, so the lock belongs to the child alone; one taken before would be
      // shared with the parent and outlast the kill.
      auto record = HeldRecord::open(dir, kUrl, {{"hm-url", kUrl}}, "1.0.0");
      // _exit leaves without running the exit handlers copied from the test process.
      if (!record || !record->stepCompleted("sign-in") || !record->stepStarted(step)) ::_exit(3);
      [[maybe_unused]] const auto wrote = ::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not hold the record";
    ::close(ready[0]);
  }
  ~HoldingChild() { kill(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  pid_t pid() const { return pid_; }
  void kill() {
    // pid_ is -1 after a failed fork, and kill(-1) would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The child has been waited for, so its descriptors are closed and its lock is gone. With -1
    // the destructor's later call does nothing.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(RecordOnDisk, OwnerOnlyModes) {
  const fs::path root = freshFolder("modes");
  const fs::path dir = root / "state" / "hnctl";
  {
    // open has to make both missing levels, which is why the parent folder's mode is checked too.
    auto record = HeldRecord::open(dir, kUrl, {}, "1");
    ASSERT_TRUE(record.ok()) << record.error().text;
    ASSERT_TRUE(record->stepCompleted("sign-in").ok());
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(root / "state"), 0700u);
    EXPECT_EQ(modeOf(record->path()), 0600u);
  }
  // The lock file stays on disk after the record object is gone, so this loop covers it as well.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  fs::remove_all(root);
}

TEST(RecordOnDisk, HolderInAnotherProcessThenKilled) {
  const fs::path dir = freshFolder("holder");
  HoldingChild child(dir, "rotate-key");

  const auto refused = HeldRecord::open(dir, kUrl, {}, "1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, OpenError::Kind::kHeld);
  // The id comes from the line the child wrote into the lock file.
  EXPECT_EQ(refused.error().holderPid, child.pid());
  EXPECT_NE(refused.error().text.find("(pid " + std::to_string(child.pid()) + ", started "),
            std::string::npos)
      << refused.error().text;

  const auto running = readLastRun(dir, kUrl);
  ASSERT_TRUE(running.ok() && running->has_value());
  EXPECT_EQ((*running)->outcome, Outcome::kRunning);

  child.kill();  // SIGKILL: the run says nothing more
  const auto died = readLastRun(dir, kUrl);
  ASSERT_TRUE(died.ok() && died->has_value());
  EXPECT_EQ((*died)->outcome, Outcome::kInterrupted);
  EXPECT_FALSE((*died)->ended);
  EXPECT_EQ((*died)->step, "rotate-key");
  ASSERT_EQ((*died)->steps.size(), 1u);
  EXPECT_EQ((*died)->steps[0].name, "sign-in");
  EXPECT_EQ((*died)->options.at("hm-url"), kUrl);

  // The temporary record is destroyed within this statement, so its lock is released before the
  // folder is removed.
  EXPECT_TRUE(HeldRecord::open(dir, kUrl, {}, "1").ok());
  fs::remove_all(dir);
}

TEST(RecordOnDisk, UnwritableFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const fs::path dir = freshFolder("readonly");
  fs::create_directories(dir);
  // Read and search rights remain, so the existing folder is accepted and creating the lock file
  // in it is what fails.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  const auto record = HeldRecord::open(dir, kUrl, {}, "1");
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  fs::permissions(dir, fs::perms::owner_all);
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error().kind, OpenError::Kind::kUnavailable);
  EXPECT_NE(record.error().text.find(dir.string()), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hn::record
