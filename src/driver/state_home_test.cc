// Every test of this binary, and every hnctl that one starts, keeps its run records in a fresh
// folder of its own for each test, never in the user's state folder: one test's record must not
// stop another's run, and no test writes into the home of whoever runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr const char* kStateVariable = "LOCALAPPDATA";
void setVariable(const char* name, const std::string& value) {
  ::_putenv_s(name, value.c_str());
}
int processId() {
  return ::_getpid();
}
#else
constexpr const char* kStateVariable = "XDG_STATE_HOME";
void setVariable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}
int processId() {
  return static_cast<int>(::getpid());
}
#endif

class FreshStateFolder final : public ::testing::EmptyTestEventListener {
 public:
  FreshStateFolder()
      : root_(std::filesystem::temp_directory_path() /
              ("hnctl-test-state-" + std::to_string(processId()))) {}
  ~FreshStateFolder() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void OnTestStart(const ::testing::TestInfo&) override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::create_directories(root_, ignored);
    setVariable(kStateVariable, root_.string());
  }

 private:
  std::filesystem::path root_;
};

class StateFolderSetUp final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStateFolder);
  }
};

[[maybe_unused]] ::testing::Environment* const kStateFolder =
    ::testing::AddGlobalTestEnvironment(new StateFolderSetUp);

}  // namespace
