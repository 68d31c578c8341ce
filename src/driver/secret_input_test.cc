// Reading a secret's first line from a real file.
#include "driver/secret_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/first_line.h"

namespace hn {
namespace {

namespace fs = std::filesystem;

// Gives a test its own directory and an input whose warnings land in err_, so a test can check
// both the line read and what was written about the file.
class SecretFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The running test's name keeps the directories of different tests apart when they run in
    // parallel.
    dir_ = fs::temp_directory_path() / ("hnctl-secret-" + std::string(test->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file holding `content` that only its owner may read and write, and its path as UTF-8, as
  // an argument would give it.
  std::string write(const std::u8string& name, const std::string& content,
                    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode changes; binary mode keeps "\r\n" as given on Windows.
    std::ofstream(path, std::ios::binary) << content;
    // Replaces the whole mode, so the umask has no say in the bits a test asks for.
    fs::permissions(path, perms);
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
  }

  fs::path dir_;
  // Declared before input_, which keeps a reference to it.
  StringOutput err_;
  ProcessSecretInput input_{err_};
};

TEST_F(SecretFile, FirstLineWithoutItsLineEnd) {
  // At most one line end goes: "pw\r\r\n" loses "\r\n" and keeps the first "\r". The last case
  // shows that the limit does not count the line end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pw\nsecond line", "pw"},
      {"pw\r\nsecond line", "pw"},
      {"pw", "pw"},
      {"pw\r", "pw"},
      {"pw\r\r\n", "pw\r"},
      {" p w \t\n", " p w \t"},
      {"p\xC3\xA4ss\xF0\x9F\x94\x91\n", "p\xC3\xA4ss\xF0\x9F\x94\x91"},
      {"\npw", ""},
      {"", ""},
      {std::string(kMaxSecretLine, 'x') + "\n", std::string(kMaxSecretLine, 'x')},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(content.substr(0, 20)));
    const auto line = input_.readFirstLine(write(u8"secret", content));
    ASSERT_TRUE(line.ok()) << line.error().text;
    EXPECT_EQ(*line, expected);
  }
  // The files were written with owner-only access, so no warning is due.
  EXPECT_EQ(err_.text(), "");
}

TEST_F(SecretFile, NameOutsideAsciiIsOpened) {
  const auto line = input_.readFirstLine(write(u8"p\u00e4sswort-\u79d8\u5bc6.txt", "pw\n"));
  ASSERT_TRUE(line.ok()) << line.error().text;
  EXPECT_EQ(*line, "pw");
}

#ifndef _WIN32
TEST_F(SecretFile, ReadableByOthersIsReadAfterAWarning) {
  using fs::perms;
  struct Case {
    perms mode;
    const char* warning;
  };
  // Only the read bits of group and others count: the third mode is 0421, and 0421 & 0044 is 0,
  // while 0640 & 0044 leaves 0040.
  for (const Case& c : {
           Case{perms::owner_read, ""},
           Case{perms::owner_all, ""},
           Case{perms::owner_read | perms::group_write | perms::others_exec, ""},
           Case{perms::owner_read | perms::owner_write | perms::group_read, " (mode 0640)"},
           Case{perms::owner_read | perms::others_read, " (mode 0404)"},
           Case{perms::all, " (mode 0777)"},
       }) {
    // A fresh output per case, so that an earlier warning cannot show up in a later comparison.
    StringOutput err;
    ProcessSecretInput input(err);
    const std::string path = write(u8"secret", "pw\n", c.mode);
    const auto line = input.readFirstLine(path);
    ASSERT_TRUE(line.ok()) << line.error().text;
    EXPECT_EQ(*line, "pw");
    EXPECT_EQ(err.text(), *c.warning == '\0' ? ""
                                             : "warning: secret file \"" + path +
                                                   "\" is readable by group or "
                                                   "others" +
                                                   c.warning + "; restrict it with chmod 600\n");
  }
  // Standard input and other files that are not regular ones get no warning.
  StringOutput err;
  ProcessSecretInput input(err);
  // The device is typically readable by everyone, so it is the regular-file check that keeps this
  // quiet; its immediate end of file counts as an empty line, not an error.
  EXPECT_TRUE(input.readFirstLine("/dev/null").ok());
  EXPECT_EQ(err.text(), "");
}
#endif

TEST_F(SecretFile, FailuresSayWhyWithoutTheContent) {
  // One byte over the limit. Comparing the whole error text also proves that none of the content
  // is in it.
  const std::string tooLong = std::string(kMaxSecretLine + 1, 's');
  const auto longLine = input_.readFirstLine(write(u8"long", tooLong + "\n"));
  ASSERT_FALSE(longLine.ok());
  EXPECT_EQ(longLine.error().text, "its first line is longer than 65536 bytes");

  const auto missing = input_.readFirstLine((dir_ / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "No such file or directory");

  // On Linux fopen opens a directory and only the read fails, so this covers an error after
  // opening.
  const auto directory = input_.readFirstLine(dir_.string());
  EXPECT_FALSE(directory.ok());
}

}  // namespace
}  // namespace hn
