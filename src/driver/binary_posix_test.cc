// The real executable: what a script calling hnctl sees on its streams and in its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/version.h"
#include "driver/child_process_test.h"
#include "driver/fake_peers_test.h"

namespace {

using hn::testing::slurp;

// Starts the hnctl binary through the shell and compares its exit status, standard output and
// standard error with what a script would rely on. runBinary() sends both streams to temporary
// files and returns their content in a Ran, whose status is -1 when the shell did not exit
// normally. The option-table test needs no server; the others start FakePeers in the test process,
// pass its URL as -hm-url and name the test CA through SSL_CERT_FILE. Two of them also look at the
// requests the peers recorded.
struct Ran {
  int status;
  std::string out;
  std::string err;
};

// `prefix` goes before the command in the shell (an environment, or "ulimit …;").
Ran runBinary(const std::string& arguments, const std::string& prefix = "") {
  // The process id keeps test processes that run side by side apart. Calls within one process
  // reuse the same two names, so they must not overlap.
  const auto dir = std::filesystem::temp_directory_path();
  const auto out = dir / ("hnctl-out-" + std::to_string(::getpid()));
  const auto err = dir / ("hnctl-err-" + std::to_string(::getpid()));
  // The shell splits the arguments, so a value with spaces would need its own quotes. Standard
  // input is /dev/null, which is why "-hm-pass-file -" finds an empty first line.
  const std::string command = prefix + " " + std::string(HNCTL_BINARY) + " " + arguments + " >" +
                              out.string() + " 2>" + err.string() + " </dev/null";
  const int raw = std::system(command.c_str());
  // Members are initialised in order and both files are read here, before they are removed below.
  // system() returns a wait status, so the exit code has to be extracted from it.
  Ran ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return ran;
}

TEST(Binary, ExitStatusesAndStreams) {
  struct Case {
    const char* arguments;
    int status;
    const char* outPrefix;
    const char* errPrefix;
    // The empty default matches every ending, so rows without hints leave the end of standard
    // error unchecked.
    const char* errEnd = "";  // what standard error ends with: the hints after the usage text
  };
  // In "-hm-user-name -hm-pass" the second word is taken as the user name, so the first missing
  // option is hm-pass. In "stray -hm-user-name u" the stray word ends the options, so the name
  // itself counts as missing.
  const Case cases[] = {
      {"", 2, "missing hm-user-name\n",
       "hint: required but not given: -hm-user-name, -hm-pass (or -hm-pass-file), -hm-url, "
       "-qvn-admin-access-id, -qvn-admin-access-key (or -qvn-admin-access-key-file)\n"},
      {"stray -hm-user-name u", 2, "missing hm-user-name\n", "hint: required but not given: ",
       "hint: \"stray\" ended the options; these options after it were not read: "
       "-hm-user-name\n"},
      {"-hm-user-name -hm-pass", 2, "missing hm-pass\n", "hint: required but not given: "},
      {"-h", 0, "", "Usage of " HNCTL_BINARY ":\n  -check\n"},
      {"-hm-url", 2, "", "flag needs an argument: -hm-url\nUsage of "},
      {"-nope=1", 2, "", "flag provided but not defined: -nope\nUsage of "},
      {"-hm-pas=1", 2, "", "flag provided but not defined: -hm-pas\nUsage of ",
       "\nhint: did you mean -hm-pass?\n"},
      {"---hm-url=x", 2, "", "bad flag syntax: ---hm-url=x\nUsage of "},
      {"-check=yes", 2, "", "invalid boolean value \"yes\" for -check: parse error\nUsage of "},
      {"-hm-user-name u -hm-pass-file - -hm-url h -qvn-admin-access-id i -qvn-admin-access-key k",
       2, "",
       "invalid value \"-\" for flag -hm-pass-file: the first line of standard input is "
       "empty\nrun 'hnctl -h' for usage\n"},
  };
  for (const Case& c : cases) {
    const Ran ran = runBinary(c.arguments);
    EXPECT_EQ(ran.status, c.status) << c.arguments;
    // rfind() with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(ran.out.rfind(c.outPrefix, 0), 0u) << c.arguments << ": " << ran.out;
    EXPECT_EQ(ran.err.rfind(c.errPrefix, 0), 0u) << c.arguments << ": " << ran.err;
    EXPECT_TRUE(ran.err.ends_with(c.errEnd)) << c.arguments << ": " << ran.err;
    // A non-empty prefix is the whole expected output; an empty one leaves standard output
    // unchecked, as for the usage errors.
    if (*c.outPrefix != '\0') {
      EXPECT_EQ(ran.out, c.outPrefix);
    }
    if (*c.errPrefix == '\0') {
      EXPECT_EQ(ran.err, "");
    }
  }

  // -version succeeds although the other required options are absent.
  const Ran version = runBinary("-hm-url=u -version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, hn::versionText() + "\n");
  EXPECT_EQ(version.err, "");
}

// A stray word would drop the options after it (here -check): the run stops before any request.
TEST(Binary, LeftOverArgumentStopsBeforeAnyRequest) {
  hn::testing::FakePeers peers;
  // All required options are given, so the left-over word is the only thing that can stop the run.
  // The trailing space lets each case's arguments be appended.
  const std::string options = "-hm-user-name admin -hm-pass pw -hm-url " + peers.url() +
                              " -qvn-admin-access-id p-admin -qvn-admin-access-key key ";
  // A boolean option takes no separate value, so in "-verbose true" the word "true" is left over
  // and -check after it goes unread. The last case has nothing after "extra", hence no hint.
  const struct {
    std::string arguments;
    std::string err;
    std::string hint;
  } cases[] = {
      {"-json -verbose true -check",
       "unexpected argument \"true\": -verbose takes no separate value (write -verbose=true)\n",
       "hint: \"true\" ended the options; these options after it were not read: -check\n"},
      {"-hm-rotate-key=false extra -check",
       "unexpected argument \"extra\": hnctl takes options only, and reads none after it\n",
       "hint: \"extra\" ended the options; these options after it were not read: -check\n"},
      {"-hm-rotate-key=false extra",
       "unexpected argument \"extra\": hnctl takes options only, and reads none after it\n", ""},
  };
  for (const auto& c : cases) {
    const Ran ran = runBinary(options + c.arguments, "SSL_CERT_FILE=" + hn::testing::testCaFile());
    EXPECT_EQ(ran.status, 2) << c.arguments;
    EXPECT_EQ(ran.err, c.err + "run 'hnctl -h' for usage\n" + c.hint) << c.arguments;
    // With -json the error is one event too.
    EXPECT_EQ(ran.out.starts_with(R"({"type":"usage_error","kind":"unexpected-argument",)"),
              c.arguments.starts_with("-json"))
        << ran.out;
  }
  // The peers outlive all the cases, so this one test covers every run in the loop.
  EXPECT_TRUE(peers.requests().empty());
}

// The one test here that waits the real 20 s of the restart: the whole sequence through the
// binary, with the test CA trusted the way an administrator trusts a private CA.
TEST(Binary, CompleteRunOverTls) {
  hn::testing::FakePeers peers;
  const Ran ran = runBinary("-hm-user-name admin -hm-pass pw -hm-url " + peers.url() +
                                " -qvn-admin-access-id p-admin -qvn-admin-access-key key"
                                " -qvn-key-name k1",
                            "TERM=dumb SSL_CERT_FILE=" + hn::testing::testCaFile());
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(ran.err, hn::testing::kWaitLine);
  const std::string tail =
      "restarting Harnwell\n"
      "successfully restart  \xF0\x9F\x91\x8D\n"
      "successfully create protection key k1\n"
      "successfully set default zero-knowledge protection key \n"
      "successfully set gateway url \n"
      "successfully set access permissions for gateway admin group \n";
  // The spinner frames are removed first, since their number depends on timing.
  const std::string lines = hn::testing::withoutSpinner(ran.out);
  // Must be an ASSERT: with shorter output the subtraction below would wrap around and substr()
  // would throw.
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(lines.substr(lines.size() - tail.size()), tail);
  // One request means that the first health check after the wait succeeded and no other followed.
  EXPECT_EQ(peers.requestsTo("GET /quorvane/health").size(), 1u);
}

// Memory that runs out while a reply is read is that step's failure line, never an abort.
TEST(Binary, RunningOutOfMemoryEndsTheRunWithAFailureLine) {
#if defined(HN_ADDRESS_SANITIZER)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  hn::testing::FakePeers peers;
  // The token type alone is 48 MiB, 50,331,648 bytes. The limit of 80000 KiB is 81,920,000 bytes,
  // so two copies of it, 100,663,296 bytes, cannot fit.
  peers.on("POST /api/v1/auth/tokens/",
           hn::testing::jsonReply(200, R"({"jwt":"hm-jwt-secret","token_type":")" +
                                           std::string(48u << 20, 'x') + "\"}"));
  // The ulimit binds the shell that system() starts and its child, not this process, which has to
  // hold and send the large reply.
  const Ran ran = runBinary("-hm-user-name admin -hm-pass pw -hm-url " + peers.url() +
                                " -qvn-admin-access-id p-admin -qvn-admin-access-key key",
                            "ulimit -v 80000; SSL_CERT_FILE=" + hn::testing::testCaFile());
  EXPECT_EQ(ran.status, 1) << ran.err;
  // Whether the body or its reading runs out first depends on the platform's allocator.
  EXPECT_TRUE(ran.out.starts_with("fail to authenticate hm error: ")) << ran.out;
  EXPECT_TRUE(ran.out.ends_with(": out of memory while reading the reply\n") ||
              ran.out == "fail to authenticate hm error: out of memory while reading the reply\n")
      << ran.out;
  // One newline in all: the failure is a single line and no later step printed anything.
  EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1);
}

}  // namespace
