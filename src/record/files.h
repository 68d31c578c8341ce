// What the record needs from the platform: a private folder, a file replaced atomically, and a
// lock that one process holds without waiting and others can test without taking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hn::record {

/// A lock held on a lock file, released when destroyed (and by the system when the process
/// ends, however it ends).
class Lock {
 public:
  explicit Lock(std::intptr_t handle) : handle_(handle) {}
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::intptr_t handle_;
};

struct LockAttempt {
  std::unique_ptr<Lock> lock;  // set when taken
  bool held = false;           // another process (or open file) holds it
  std::string error;           // neither: why the file cannot be locked
};

/// Takes the lock on the file at `path` (made when missing) without waiting; when taken,
/// `holder` replaces the file's content, for those who find it held.
LockAttempt tryLock(const std::filesystem::path& path, std::string_view holder);

/// Whether someone holds the lock on the file at `path`; false when there is no such file.
bool isLocked(const std::filesystem::path& path);

/// The file's content, or nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::filesystem::path& path);

/// Makes `folder` and its missing parents, readable by their owner only (POSIX 0700).
Status<> makePrivateDirectory(const std::filesystem::path& folder);

/// Replaces the file at `path` with `bytes`: written to a temporary file beside it (POSIX mode
/// 0600), flushed to the disk, then renamed over it.
Status<> replaceFile(const std::filesystem::path& path, std::string_view bytes);

long long currentProcessId();

/// The value of the environment variable `name` in UTF-8, or nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

/// `path` as UTF-8 text, for messages: never fails, whatever the system's code page.
inline std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// The path that the UTF-8 text `text` names.
inline std::filesystem::path pathFromText(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace hn::record
