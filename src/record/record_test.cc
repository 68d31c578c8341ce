// The run record through its files: what it keeps, how it is named, who may hold it.
#include "record/record.h"

#include <gtest/gtest.h>

#include <fstream>

namespace hn::record {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class Folder {
 public:
  // Only composes a path and creates nothing on disk, so a test that writes a file itself must
  // call create_directories first. The clock's tick count in the name keeps the folders of
  // successive tests apart.
  Folder() {
    path_ = fs::temp_directory_path() /
            ("hnctl-record-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
  ~Folder() {
    // The overload that takes an error code reports a failed removal instead of throwing, since an
    // exception leaving a destructor would end the whole test program. A folder that was never
    // created is no error either.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the first object still uses it.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives the same instant on every call, so that the tests can compare stored times with the exact
// text "2026-12-18T03:04:05Z".
Clock fixedClock() {
  return [] {
    return std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours(3) +
           std::chrono::minutes(4) + std::chrono::seconds(5);
  };
}

constexpr const char* kUrl = "https://admin:pw@Appliance.Example/";

TEST(Record, RoundTripFromOpenToFinish) {
  Folder folder;
  // Neither of these levels exists yet, nor does the folder above them, so open has to create the
  // whole chain.
  const fs::path dir = folder.path() / "state" / "hnctl";
  {
    // Of the four options only hm-url and hm-rotate-key may come back; the two with the value
    // "never-stored" must be gone from the parsed run and from the raw file.
    auto record = HeldRecord::open(dir, kUrl,
                                   {{"hm-url", "https://appliance.example/"},
                                    {"hm-pass", "never-stored"},
                                    {"qvn-admin-access-key", "never-stored"},
                                    {"hm-rotate-key", "true"}},
                                   "1.2.3", fixedClock());
    ASSERT_TRUE(record.ok()) << record.error().text;
    ASSERT_TRUE(record->stepStarted("sign-in").ok());
    ASSERT_TRUE(record->stepCompleted("sign-in").ok());
    ASSERT_TRUE(record->stepStarted("rotate-key").ok());
    ASSERT_TRUE(record->stepCompleted("rotate-key").ok());
    // Started but never completed: the step is therefore missing from run.steps, which holds two
    // entries, and is known only as the step given to finish.
    ASSERT_TRUE(record->stepStarted("restart").ok());
    ASSERT_TRUE(record->finish(Outcome::kInterrupted, "restart", 2).ok());
  }
  // The block above has ended, so the holder is destroyed before this read. The URL is spelled
  // without the user part and with the port, and must still lead to the same record.
  const auto last = readLastRun(dir, "https://appliance.example:443");
  ASSERT_TRUE(last.ok()) << last.error().text;
  ASSERT_TRUE(last->has_value());
  // The first star opens the result, the second the optional inside it; both were asserted above.
  const LastRun& run = **last;
  EXPECT_EQ(run.appliance, "https://appliance.example:443");
  EXPECT_EQ(run.version, "1.2.3");
  EXPECT_EQ(run.options, (std::map<std::string, std::string>{
                             {"hm-rotate-key", "true"}, {"hm-url", "https://appliance.example/"}}));
  // An assertion rather than an expectation, because the lines below index the first two steps.
  ASSERT_EQ(run.steps.size(), 2u);
  EXPECT_EQ(run.steps[0].name, "sign-in");
  EXPECT_EQ(run.steps[1].name, "rotate-key");
  EXPECT_EQ(run.steps[1].at, "2026-12-18T03:04:05Z");
  EXPECT_EQ(run.outcome, Outcome::kInterrupted);
  EXPECT_EQ(run.step, "restart");
  EXPECT_EQ(run.signal, 2);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.started, "2026-12-18T03:04:05Z");
  EXPECT_EQ(run.finished, "2026-12-18T03:04:05Z");

  // Searches the bytes of the file itself, because a secret stored in a member that readLastRun
  // does not return would not show in the parsed run.
  std::ifstream file(dir / recordFileName(kUrl));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("never-stored"), std::string::npos);
  EXPECT_EQ(text.find("pw@"), std::string::npos);
  EXPECT_NE(text.find(R"("outcome": "interrupted")"), std::string::npos) << text;
}

TEST(Record, NoRecordYetAndDamagedRecord) {
  Folder folder;
  // The folder itself does not exist at this point, and that too counts as no record: a good
  // result holding an empty optional, not an error.
  const auto none = readLastRun(folder.path(), kUrl);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  fs::create_directories(folder.path());
  // Well-formed JSON of the wrong shape, with a number where the appliance's name belongs. The
  // temporary stream closes at the end of the statement, so the text is on disk before the read.
  std::ofstream(folder.path() / recordFileName(kUrl)) << R"({"appliance": 1})";
  const auto damaged = readLastRun(folder.path(), kUrl);
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.error().text.find("is damaged"), std::string::npos);
}

TEST(Record, OneFilePerApplianceWhateverTheUserPartOrSpelling) {
  const std::string name = recordFileName("https://appliance.example/");
  EXPECT_TRUE(name.starts_with("appliance.example-443-")) << name;
  // Fixes the whole length at 22 + 8 + 5 = 35 characters, which the check of the prefix alone
  // would leave open.
  EXPECT_EQ(name.size(), std::string("appliance.example-443-").size() + 8 + 5) << name;
  // The user part, the case of scheme and host, a spelled-out default port and trailing slashes
  // must not change the name.
  for (const char* same : {"https://admin:pw@appliance.example", "HTTPS://Appliance.Example:443",
                           "https://other@appliance.example:443//"}) {
    EXPECT_EQ(recordFileName(same), name) << same;
  }
  // Each of these differs from the first URL in one respect, in order port, scheme, path and host,
  // and each must get a file of its own.
  for (const char* other : {"https://appliance.example:8443/", "http://appliance.example/",
                            "https://appliance.example/hm", "https://appliance2.example/"}) {
    EXPECT_NE(recordFileName(other), name) << other;
  }
  // The brackets are dropped and each colon of the address becomes an underscore, so "[::1]" gives
  // "__1".
  EXPECT_TRUE(recordFileName("https://[::1]:8443/").starts_with("__1-8443-"));
  // The name is appended to a folder's path, so a slash taken over from the URL would point into
  // another folder.
  EXPECT_TRUE(recordFileName("https://h/../../etc").find('/') == std::string::npos);
}

TEST(Record, StateDirectoryFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;  // empty: an error
  };
#ifdef _WIN32
  const std::vector<Case> cases = {
      {{{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}}, "C:\\Users\\u\\AppData\\Local\\hnctl"},
      {{{"HOME", "C:\\Users\\u"}}, ""},
  };
#else
  // An empty or relative XDG_STATE_HOME counts as unset and gives way to HOME; with neither
  // variable there is no folder to fall back on.
  const std::vector<Case> cases = {
      {{{"XDG_STATE_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/hnctl"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/state/hnctl"},
      {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/state/hnctl"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/state/hnctl"},
      {{}, ""},
  };
#endif
  for (const Case& c : cases) {
    // Tells a missing variable (nullopt) from one set to an empty string, so that the case with an
    // empty XDG_STATE_HOME really tests that value.
    const auto dir = stateDirectory([&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    });
    if (c.expected.empty()) {
      EXPECT_FALSE(dir.ok());
    } else {
      ASSERT_TRUE(dir.ok()) << dir.error().text;
      EXPECT_EQ(dir->string(), c.expected);
    }
  }
}

// A second open of the same appliance's record, in this process too, finds it held.
TEST(Record, SecondHolderIsRefusedUntilTheFirstEnds) {
  Folder folder;
  auto first = HeldRecord::open(folder.path(), kUrl, {}, "1", fixedClock());
  ASSERT_TRUE(first.ok()) << first.error().text;
  // Another spelling of the same appliance, so the refusal must depend on the appliance and not on
  // the text of the URL.
  const auto second = HeldRecord::open(folder.path(), "https://appliance.example", {}, "1");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, OpenError::Kind::kHeld);
  // This is the time of the first holder's fixed clock; the second open was given no clock.
  EXPECT_EQ(second.error().holderStarted, "2026-12-18T03:04:05Z");
  EXPECT_GT(second.error().holderPid, 0);
  EXPECT_EQ(second.error().text, "another hnctl run (pid " +
                                     std::to_string(second.error().holderPid) +
                                     ", started 2026-12-18T03:04:05Z) holds "
                                     "https://appliance.example:443: wait for it to end");
  // The hold covers one appliance only, so another one can be opened in the same folder meanwhile.
  EXPECT_TRUE(HeldRecord::open(folder.path(), "https://other.example", {}, "1").ok());

  // While held, the record reads as running, not as a run that died.
  const auto running = readLastRun(folder.path(), kUrl);
  ASSERT_TRUE(running.ok() && running->has_value());
  EXPECT_EQ((*running)->outcome, Outcome::kRunning);

  // Moving the record into an optional lets the test end the hold at a chosen point. The
  // moved-from object lives on to the end of the test, so the open below also shows that the hold
  // went along with the move.
  std::optional<HeldRecord> ended(std::move(*first));
  ended.reset();
  EXPECT_TRUE(HeldRecord::open(folder.path(), kUrl, {}, "1").ok());
}

TEST(Record, FolderThatCannotBeMadeIsNamed) {
  Folder folder;
  fs::create_directories(folder.path());
  std::ofstream(folder.path() / "file") << "not a folder";
  // The parent of this path is a regular file, so creating the folder fails whatever rights the
  // user has.
  const fs::path dir = folder.path() / "file" / "hnctl";
  const auto record = HeldRecord::open(dir, kUrl, {}, "1");
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error().kind, OpenError::Kind::kUnavailable);
  EXPECT_EQ(record.error().folder, dir);
  EXPECT_TRUE(record.error().text.starts_with("cannot keep the run record in " + dir.string()))
      << record.error().text;
#ifdef _WIN32
  EXPECT_NE(record.error().text.find("LOCALAPPDATA"), std::string::npos);
#else
  EXPECT_NE(record.error().text.find("XDG_STATE_HOME"), std::string::npos);
#endif
}

}  // namespace
}  // namespace hn::record
