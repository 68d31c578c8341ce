/*
 * Provides the run record's file and lock operations with the Windows API. The lock is one byte
 * taken with LockFileEx through a handle that the Lock object then owns; isLocked tests by trying
 * to take that byte itself. Records are written to a temporary file, flushed and moved over the
 * old one. Error texts come from GetLastError, whose value a later call may overwrite, so it is
 * fetched before handles are closed.
 */
#include <windows.h>

#include "base/wide_text.h"
#include "record/files.h"

namespace hn::record {
namespace {

// The lock covers one byte far past any content, so that the holder's line at the start of the
// file stays readable: Windows locks keep others from reading the bytes they cover.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

std::string lastErrorText(const std::filesystem::path& path) {
  const DWORD code = ::GetLastError();
  char* message = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in message, hence
  // the cast and the LocalFree.
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  std::string text = length > 0 ? std::string(message, length) : "error " + std::to_string(code);
  if (message != nullptr) ::LocalFree(message);
  // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
  // "Access is denied", which fits into a longer line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return pathText(path) + ": " + text;
}

HANDLE openShared(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // Full sharing lets a second run open the lock file while the holder has it open, so that
  // lockByte decides and the holder's line can be read.
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lockByte(HANDLE file) {
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  // OVERLAPPED only carries the offset here. LOCKFILE_FAIL_IMMEDIATELY makes a taken lock an error
  // instead of a wait.
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) !=
         0;
}

void unlockByte(HANDLE file) {
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(file, 0, 1, 0, &where);
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

Lock::~Lock() {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Closing would release the lock too, but Windows may do so with a delay; unlocking first frees
  // it at once.
  unlockByte(file);
  ::CloseHandle(file);
}

LockAttempt tryLock(const std::filesystem::path& path, std::string_view holder) {
  // OPEN_ALWAYS leaves existing content alone. It is cut off only once the lock is ours, so a run
  // that loses does not wipe the holder's line.
  const HANDLE file = openShared(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return {nullptr, false, lastErrorText(path)};
  if (!lockByte(file)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return {nullptr, true, ""};
    ::SetLastError(code);
    return {nullptr, false, lastErrorText(path)};
  }
  auto taken = std::make_unique<Lock>(reinterpret_cast<std::intptr_t>(file));
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file) ||
      !writeAll(file, holder)) {
    return {nullptr, false, lastErrorText(path)};
  }
  return {std::move(taken), false, ""};
}

bool isLocked(const std::filesystem::path& path) {
  const HANDLE file = openShared(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Taking the lock is the test, and it is given back at once. Any failure to take it reads as
  // locked.
  const bool free = lockByte(file);
  if (free) unlockByte(file);
  ::CloseHandle(file);
  return !free;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  const HANDLE file = openShared(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      ::CloseHandle(file);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, got);
    if (content.size() > (1u << 20)) break;  // no record is this large
  }
  ::CloseHandle(file);
  return content;
}

// The folder under %LOCALAPPDATA% inherits the user's own access list.
Status<> makePrivateDirectory(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{pathText(folder) + ": " + error.message()};
  if (!std::filesystem::is_directory(folder, error)) {
    return Error{pathText(folder) + ": not a folder"};
  }
  return Ok;
}

Status<> replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::GetCurrentProcessId());
  // Share mode 0 keeps others out while the file is written; it also means the handle must be
  // closed before the move or the deletion.
  const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error{lastErrorText(temporary)};
  if (!writeAll(file, bytes) || !::FlushFileBuffers(file)) {
    const std::string text = lastErrorText(temporary);
    ::CloseHandle(file);
    ::DeleteFileW(temporary.c_str());
    return Error{text};
  }
  ::CloseHandle(file);
  if (!::MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string text = lastErrorText(path);
    ::DeleteFileW(temporary.c_str());
    return Error{text};
  }
  return Ok;
}

long long currentProcessId() {
  return static_cast<long long>(::GetCurrentProcessId());
}

// The wide environment: the narrow one would turn a user name outside the code page into "?".
std::optional<std::string> environmentVariable(const char* name) {
  const std::wstring wideName = wideFromUtf8(name);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  // The first call counts the terminating null, the second does not: "C:\Users\a" gives size 11,
  // then length 10. An empty variable gives 1, then 0, and reads as not set. A length of size or
  // more means the value grew between the calls.
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return utf8FromWide(value);
}

}  // namespace hn::record
