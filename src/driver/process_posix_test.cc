// The real executable as another local user and a pipeline see it: its command line while it
// runs, its core limit, and a standard output that is closed half-way through the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "driver/child_process_test.h"
#include "driver/fake_peers_test.h"
#include "driver/process_setup.h"
#include "record/record.h"

namespace {

using hn::testing::pointersTo;

using hn::testing::slurp;

using namespace std::chrono_literals;
using hn::testing::FakePeers;
using hn::testing::RecordedRequest;

// hnctl started with `args`, its standard output a pipe this test reads, its standard error a
// file; killed by its PID if a test ends before it does.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& environment)
      : errPath_(std::filesystem::temp_directory_path() /
                 ("hnctl-err-" + std::to_string(::getpid()))) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv = pointersTo(args);
    std::vector<char*> envp = pointersTo(environment);
    EXPECT_EQ(::posix_spawn(&pid_, HNCTL_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(errPath_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  /// The first `count` lines of standard output (fewer when it ends or stalls for 30 s).
  std::string readLines(int count) {
    std::string text;
    while (count > 0) {
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 30000) != 1) break;
      char c = 0;
      if (::read(out_, &c, 1) != 1) break;
      text.push_back(c);
      if (c == '\n') --count;
    }
    return text;
  }

  void closeOutput() {
    ::close(out_);
    out_ = -1;
  }

  /// The raw wait status once the process ends, or -1 after `limit`.
  int wait(std::chrono::seconds limit) {
    const int status = hn::testing::waitForExit(pid_, limit);
    if (status != -1) pid_ = -1;
    return status;
  }

  std::string errorText() const { return slurp(errPath_); }

 private:
  std::filesystem::path errPath_;
  pid_t pid_ = -1;
  int out_ = -1;
};

// Holds the reply to `route` (the appliance's sign-in unless told) until released, so a test can
// look at a running hnctl.
class HeldSignIn {
 public:
  explicit HeldSignIn(
      FakePeers& peers, const std::string& route = "POST /api/v1/auth/tokens/",
      hn::testing::CannedReply reply = hn::testing::jsonReply(200, R"({"jwt":"hm-jwt-secret"})")) {
    peers.on(route, [this, reply](const RecordedRequest&, int) {
      arrived_.set_value();
      release_.wait();
      return reply;
    });
  }
  ~HeldSignIn() { release(); }
  bool waitForArrival() { return arrivedFuture_.wait_for(30s) == std::future_status::ready; }
  void release() {
    if (!released_) released_promise_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> arrived_;
  std::future<void> arrivedFuture_ = arrived_.get_future();
  std::promise<void> released_promise_;
  std::shared_future<void> release_ = released_promise_.get_future().share();
  bool released_ = false;
};

std::string cmdlineOf(pid_t pid) {
  return slurp("/proc/" + std::to_string(pid) + "/cmdline");
}

// The soft and hard core limits as /proc shows them, e.g. "0 0".
std::string coreLimitsOf(pid_t pid) {
  std::istringstream limits(slurp("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft.append(" ").append(hard);
  }
  return "";
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + '\0';
  return text;
}

// One run does three things because it waits the real restart sleeps: while it waits for the
// appliance, its command line shows masks in place of both secrets (given twice and in both
// forms) and of the password in the URL, and it can leave no core file; then its standard output is
// closed after three lines, as `hnctl ... | head -n 3` does, and the run still goes to its end with
// exit status 0.
TEST(Process, HidesSecretsKeepsNoCoreAndOutlivesAClosedPipe) {
  FakePeers peers;
  HeldSignIn signIn(peers);
  const std::vector<std::string> args = {HNCTL_BINARY,
                                         "-hm-user-name",
                                         "admin",
                                         "-hm-pass=first-secret",
                                         "--hm-pass",
                                         "hm-pass-secret",
                                         "-hm-url",
                                         "https://admin:url-secret@" + peers.url().substr(8),
                                         "-qvn-admin-access-id",
                                         "p-admin",
                                         "--qvn-admin-access-key=admin-key-secret",
                                         "-qvn-key-name",
                                         "k1"};
  std::vector<std::string> masked = args;
  masked[3] = "-hm-pass=************";
  masked[5] = "**************";
  masked[7] = "https://admin:**********@" + peers.url().substr(8);
  masked[10] = "--qvn-admin-access-key=****************";

  Child hnctl(args, {"TERM=dumb", "SSL_CERT_FILE=" + hn::testing::testCaFile(),
                     hn::testing::stateHomeVariable()});
  ASSERT_TRUE(signIn.waitForArrival());
  EXPECT_EQ(cmdlineOf(hnctl.pid()), joined(masked));
  EXPECT_EQ(coreLimitsOf(hnctl.pid()), "0 0");
  signIn.release();

  EXPECT_EQ(hnctl.readLines(3),
            "got harnwell token, \nrotate Auth Key \nsuccessfully list Auth Key \n");
  hnctl.closeOutput();
  const int status = hnctl.wait(120s);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(hnctl.errorText(), hn::testing::kWaitLine);

  const auto requests = peers.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(hn::testing::routeOf(requests.back()), "POST /quorvane-console/config/allowed_access");
  EXPECT_EQ(peers.requestsTo("PUT /quorvane-console/config/default").size(), 1u);
}

// A standard stream that starts closed is the null device once the process is set up, so that
// no file or socket opened later takes its number and receives console lines.
TEST(Process, AClosedStandardStreamBecomesTheNullDevice) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(1);
    hn::hardenProcess();
    char target[64] = {};
    const ssize_t length = ::readlink("/proc/self/fd/1", target, sizeof target - 1);
    ::_exit(length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == "/dev/null"
                ? 0
                : 1);
  }
  const int status = hn::testing::waitForExit(child, 10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

// SIGTERM while the SSO role's creation waits for its reply: one line on standard error names the
// step, what the run changed and how to finish it; the -json summary says interrupted; the record
// says interrupted during that step; the exit status is 128 + 15.
TEST(Process, InterruptionIsSaidRecordedAndEndsWithItsStatus) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "-json" : "lines");
    FakePeers peers;
    HeldSignIn held(peers, "POST /quorvane-api/v2/create-role", hn::testing::jsonReply(200, "{}"));
    std::vector<std::string> args = {HNCTL_BINARY,      "-hm-user-name",
                                     "admin",           "-hm-pass",
                                     "hm-pass-secret",  "-hm-url",
                                     peers.url(),       "-qvn-admin-access-id",
                                     "p-admin",         "-qvn-admin-access-key",
                                     "admin-key-secret"};
    if (json) args.push_back("-json");
    Child hnctl(args, {"TERM=dumb", "SSL_CERT_FILE=" + hn::testing::testCaFile(),
                       hn::testing::stateHomeVariable()});
    ASSERT_TRUE(held.waitForArrival());
    ASSERT_EQ(::kill(hnctl.pid(), SIGTERM), 0);
    const std::string out = hnctl.readLines(json ? 100 : 5);
    const int status = hnctl.wait(30s);
    held.release();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_EQ(hnctl.errorText(),
              "interrupted by SIGTERM during sso-role: rotates the appliance's auth key, creates "
              "the SSO auth method that trusts the appliance's auth key; run the same command "
              "again with -hm-rotate-key=false to finish\n");
    if (json) {
      const std::string last = out.substr(out.rfind("{\"type\""));
      EXPECT_TRUE(last.starts_with(R"({"type":"summary","mode":"run","exit_status":143,)"
                                   R"("interrupted":true,"failed_steps":["sso-role"],)"))
          << out;
    } else {
      EXPECT_EQ(out,
                "got harnwell token, \nrotate Auth Key \nsuccessfully list Auth Key \n"
                "successfully got quorvane token \n"
                "successfully create new JWT auth method with access-id  p-sso\n");
    }

    const auto folder = hn::record::stateDirectory(hn::record::processEnvironment());
    ASSERT_TRUE(folder);
    const auto last = hn::record::readLastRun(*folder, peers.url());
    ASSERT_TRUE(last && last->has_value());
    EXPECT_EQ((*last)->outcome, hn::record::Outcome::kInterrupted);
    EXPECT_EQ((*last)->step, "sso-role");
    EXPECT_EQ((*last)->signal, 15);
    EXPECT_TRUE((*last)->ended);
    // The next test starts from no record.
    std::filesystem::remove_all(*folder);
  }
}

}  // namespace
