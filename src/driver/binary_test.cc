// The real executable: what a script calling hnctl sees on its streams and in its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Runs the hnctl binary through the shell with faulty or help options and compares its exit status
// and both output streams. runBinary() redirects the streams to temporary files, slurp() reads
// them back, and the table in the test gives the expected start of each.
struct Ran {
  int status;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives empty text, not an error.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Ran runBinary(const std::string& arguments) {
  const auto dir = std::filesystem::temp_directory_path();
  // The process id separates parallel test processes; calls within one process share the names and
  // must run one after another.
  const auto out = dir / ("hnctl-out-" + std::to_string(::getpid()));
  const auto err = dir / ("hnctl-err-" + std::to_string(::getpid()));
  const std::string command = std::string(HNCTL_BINARY) + " " + arguments + " >" + out.string() +
                              " 2>" + err.string() + " </dev/null";
  const int raw = std::system(command.c_str());
  // Both files are read before their removal; -1 stands for a shell that did not exit normally.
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
  };
  const Case cases[] = {
      {"", 2, "missing hm-user-name\n", ""},
      {"stray -hm-user-name u", 2, "missing hm-user-name\n", ""},
      {"-hm-user-name -hm-pass", 2, "missing hm-pass\n", ""},
      {"-h", 0, "", "Usage of " HNCTL_BINARY ":\n  -hm-group string\n"},
      {"-hm-url", 2, "", "flag needs an argument: -hm-url\nUsage of "},
      {"-nope=1", 2, "", "flag provided but not defined: -nope\nUsage of "},
      {"---hm-url=x", 2, "", "bad flag syntax: ---hm-url=x\nUsage of "},
  };
  for (const Case& c : cases) {
    const Ran ran = runBinary(c.arguments);
    EXPECT_EQ(ran.status, c.status) << c.arguments;
    EXPECT_EQ(ran.out.rfind(c.outPrefix, 0), 0u) << c.arguments << ": " << ran.out;
    EXPECT_EQ(ran.err.rfind(c.errPrefix, 0), 0u) << c.arguments << ": " << ran.err;
    // A non-empty outPrefix must be the entire output, while an empty errPrefix demands an empty
    // stream.
    if (*c.outPrefix != '\0') EXPECT_EQ(ran.out, c.outPrefix);
    if (*c.errPrefix == '\0') EXPECT_EQ(ran.err, "");
  }
}

}  // namespace
