// What the POSIX tests that start the real hnctl binary share.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hn::testing {

/// The whole content of the file at `path`, or empty text when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// "XDG_STATE_HOME=…" as the tests' own state folder has it (see state_home_test.cc), for a child
/// started with an environment of its own.
inline std::string stateHomeVariable() {
  const char* folder = std::getenv("XDG_STATE_HOME");
  return std::string("XDG_STATE_HOME=") + (folder != nullptr ? folder : "");
}

/// `strings` as the NULL-ended pointer array that exec and spawn take.
inline std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

/// The raw wait status of child `pid` once it ends, or -1 when it still runs after `limit`.
inline int waitForExit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

}  // namespace hn::testing
