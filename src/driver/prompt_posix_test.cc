// The real executable on a pseudo-terminal: a missing password is asked for without echo, and
// the terminal is put back afterwards, also when the prompt is interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "driver/child_process_test.h"
#include "driver/fake_peers_test.h"

namespace {

using hn::testing::pointersTo;

using namespace std::chrono_literals;
using hn::testing::FakePeers;

// How the child differs from a run typed in a shell.
struct ChildSetup {
  bool errorToNull = false;            // standard error goes to /dev/null
  bool noControllingTerminal = false;  // the terminal is standard input, but not the session's
  int ignoredSignal = 0;               // ignored when hnctl starts, as nohup does
};

// hnctl with a pseudo-terminal as its standard input, output and error, like a run typed in a
// shell; killed by its PID if a test ends before it does.
class TerminalChild {
 public:
  explicit TerminalChild(const std::vector<std::string>& args, ChildSetup setup = {}) {
    std::vector<char*> argv = pointersTo(args);
    const std::string caFile = "SSL_CERT_FILE=" + hn::testing::testCaFile();
    char term[] = "TERM=dumb";
    const std::string stateHome = hn::testing::stateHomeVariable();
    char* envp[] = {term, const_cast<char*>(caFile.c_str()), const_cast<char*>(stateHome.c_str()),
                    nullptr};
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (setup.noControllingTerminal) {
        // A session of its own has no controlling terminal; the pseudo-terminal stays open as
        // its standard streams. The go-between passes the exit status on.
        const pid_t detached = ::fork();
        if (detached != 0) {
          int status = 0;
          ::waitpid(detached, &status, 0);
          ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        ::setsid();
      }
      if (setup.errorToNull) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
      }
      if (setup.ignoredSignal != 0) ::signal(setup.ignoredSignal, SIG_IGN);
      ::execve(HNCTL_BINARY, argv.data(), envp);
      ::_exit(127);
    }
  }
  ~TerminalChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  /// Everything the terminal shows until `text` appears, the terminal closes or 30 s pass.
  std::string readUntil(std::string_view text) {
    std::string shown;
    while (text.empty() || shown.find(text) == std::string::npos) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 30000) != 1) break;
      char buffer[256];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;  // EIO once the last holder of the terminal is gone
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    return shown;
  }

  void type(std::string_view keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  /// Whether the terminal echoes what is typed now.
  bool echoes() const {
    termios settings{};
    ::tcgetattr(master_, &settings);
    return (settings.c_lflag & ECHO) != 0;
  }

  void signal(int number) { ::kill(pid_, number); }

  /// The raw wait status once the process ends, or -1 after 30 s.
  int wait() {
    const int status = hn::testing::waitForExit(pid_, 30s);
    if (status != -1) pid_ = -1;
    return status;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
};

std::vector<std::string> argsWithoutPassword(const FakePeers& peers) {
  return {HNCTL_BINARY,      "-hm-user-name",        "admin",   "-hm-url",
          peers.url(),       "-qvn-admin-access-id", "p-admin", "-qvn-admin-access-key",
          "admin-key-secret"};
}

TEST(Prompt, TypedPasswordIsNotEchoedAndReachesTheAppliance) {
  FakePeers peers;
  peers.on("POST /api/v1/auth/tokens/", hn::testing::jsonReply(401, R"({"error":"stop here"})"));
  TerminalChild hnctl(argsWithoutPassword(peers));
  ASSERT_TRUE(hnctl.echoes());

  const std::string prompt = hnctl.readUntil("hm-pass: ");
  EXPECT_EQ(prompt, "hm-pass: ");
  EXPECT_FALSE(hnctl.echoes());
  const std::string password = "typed p\xC3\xA4ss \"w\\rd\"";
  hnctl.type(password + "\n");
  const std::string shown = hnctl.readUntil("");  // to the end of the run

  const int status = hnctl.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(shown.find("typed"), std::string::npos) << shown;
  EXPECT_EQ(shown.rfind("\r\nfail to authenticate hm error: Unexpected StatusCode 401, ", 0), 0u)
      << shown;
  EXPECT_TRUE(hnctl.echoes());

  const auto signIns = peers.requestsTo("POST /api/v1/auth/tokens/");
  ASSERT_EQ(signIns.size(), 1u);
  EXPECT_EQ(signIns[0].body, R"({"password":"typed p)"
                             "\xC3\xA4"
                             R"(ss \"w\\rd\"","username":"admin"})");
}

// The user is warned that the password would travel unencrypted before typing it, and once.
TEST(Prompt, WarningsComeBeforeTheQuestion) {
  TerminalChild hnctl({HNCTL_BINARY, "-hm-user-name", "admin", "-hm-url", "http://127.0.0.1:1",
                       "-qvn-admin-access-id", "p-admin", "-qvn-admin-access-key",
                       "admin-key-secret"});
  const std::string shown = hnctl.readUntil("hm-pass: ");
  EXPECT_EQ(shown.rfind("warning: -hm-url uses http://", 0), 0u) << shown;
  EXPECT_TRUE(shown.ends_with("\r\nhm-pass: ")) << shown;
  hnctl.type("typed-pass\n");
  const std::string rest = hnctl.readUntil("");
  EXPECT_EQ(rest.find("warning:"), std::string::npos) << rest;
  const int status = hnctl.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(Prompt, InterruptPutsTheTerminalBack) {
  FakePeers peers;
  TerminalChild hnctl(argsWithoutPassword(peers));
  EXPECT_EQ(hnctl.readUntil("hm-pass: "), "hm-pass: ");
  ASSERT_FALSE(hnctl.echoes());
  hnctl.type("half typed\x03");  // Ctrl+C

  const int status = hnctl.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(hnctl.echoes());
  EXPECT_TRUE(peers.requests().empty());
}

// A secret file that is a terminal is asked for as "-" is: without echo, the question shown on
// standard error or, when that is redirected, on the terminal itself.
TEST(Prompt, SecretFileThatIsATerminalIsAskedWithoutEcho) {
  struct Case {
    const char* file;
    bool errorToNull;
  };
  for (const Case& c : {Case{"/dev/tty", false}, Case{"/dev/stdin", false}, Case{"/dev/tty", true},
                        Case{"-", true}}) {
    SCOPED_TRACE(std::string(c.file) + (c.errorToNull ? " 2>/dev/null" : ""));
    FakePeers peers;
    peers.on("POST /api/v1/auth/tokens/", hn::testing::jsonReply(401, R"({"error":"stop"})"));
    std::vector<std::string> args = argsWithoutPassword(peers);
    args.insert(args.end(), {"-hm-pass-file", c.file});
    TerminalChild hnctl(args, {.errorToNull = c.errorToNull});
    EXPECT_EQ(hnctl.readUntil("hm-pass: "), "hm-pass: ");
    EXPECT_FALSE(hnctl.echoes());
    hnctl.type("from-the-tty\n");
    const std::string shown = hnctl.readUntil("");
    const int status = hnctl.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(shown.find("from-the-tty"), std::string::npos) << shown;
    EXPECT_TRUE(hnctl.echoes());
    const auto signIns = peers.requestsTo("POST /api/v1/auth/tokens/");
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_NE(signIns[0].body.find(R"("password":"from-the-tty")"), std::string::npos);
  }
}

// No question that nobody can see: with standard error redirected and no controlling terminal
// the run names the missing secret at once instead of waiting.
TEST(Prompt, QuestionThatCannotBeSeenIsNotAsked) {
  FakePeers peers;
  TerminalChild hnctl(argsWithoutPassword(peers),
                      {.errorToNull = true, .noControllingTerminal = true});
  const std::string shown = hnctl.readUntil("");
  const int status = hnctl.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(shown, "missing hm-pass\r\n");
  EXPECT_TRUE(peers.requests().empty());
}

// Every signal that ends a process puts the terminal back first, and then ends it as it would.
// (SIGPIPE is not among them: the tool ignores it from its start, for its sockets.)
TEST(Prompt, EndingSignalsPutTheTerminalBack) {
  for (const int number : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGRTMIN}) {
    SCOPED_TRACE(number);
    FakePeers peers;
    TerminalChild hnctl(argsWithoutPassword(peers));
    ASSERT_EQ(hnctl.readUntil("hm-pass: "), "hm-pass: ");
    ASSERT_FALSE(hnctl.echoes());
    hnctl.signal(number);
    const int status = hnctl.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_TRUE(hnctl.echoes());
  }
}

TEST(Prompt, SignalIgnoredAtStartStaysIgnored) {
  for (const int number : {SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(number);
    FakePeers peers;
    peers.on("POST /api/v1/auth/tokens/", hn::testing::jsonReply(401, R"({"error":"stop"})"));
    TerminalChild hnctl(argsWithoutPassword(peers), {.ignoredSignal = number});
    ASSERT_EQ(hnctl.readUntil("hm-pass: "), "hm-pass: ");
    hnctl.signal(number);
    hnctl.type("typed-pass\n");
    hnctl.readUntil("");
    const int status = hnctl.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(peers.requestsTo("POST /api/v1/auth/tokens/").size(), 1u);
  }
}

}  // namespace
