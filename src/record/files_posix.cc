/*
 * Provides the run record's file and lock operations on POSIX systems. A lock is a descriptor with
 * an open-file-description lock on it: tryLock hands it to a Lock object, whose destructor closes
 * it and so gives the lock up. Content is replaced whole, by a temporary file and a rename. Error
 * texts are built from errno, so they must be made before any cleanup call changes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "record/files.h"

namespace hn::record {
namespace {

std::string errnoText(const std::filesystem::path& path) {
  return pathText(path) + ": " + std::strerror(errno);
}

// A write lock over the whole file. Open-file-description locks belong to the open file, not to
// the process: two opens in one process exclude each other too, and no close of another
// descriptor of the same file drops them.
flock wholeFile(short type) {
  // Zeroing also clears l_pid, which the open-file-description commands require to be 0.
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Lock::~Lock() {
  ::close(static_cast<int>(handle_));
}

LockAttempt tryLock(const std::filesystem::path& path, std::string_view holder) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {nullptr, false, errnoText(path)};
  flock lock = wholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // close may change errno, so it is kept for the test and put back for errnoText.
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EACCES) return {nullptr, true, ""};
    errno = error;
    return {nullptr, false, errnoText(path)};
  }
  // From here the Lock owns fd, so a failure below closes it and releases the lock. Truncation
  // waits until now because a run that lost the lock must not wipe the holder's line.
  auto taken = std::make_unique<Lock>(fd);
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !writeAll(fd, holder)) {
    return {nullptr, false, errnoText(path)};
  }
  return {std::move(taken), false, ""};
}

bool isLocked(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  flock lock = wholeFile(F_WRLCK);
  // F_OFD_GETLK takes nothing: it sets l_type to F_UNLCK when the lock could be placed, and
  // otherwise describes the lock in the way.
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    // After 256 full reads the size is exactly 1048576 and reading goes on; the 257th ends it, and
    // the caller gets what was read so far.
    if (content.size() > (1u << 20)) break;  // no record is this large
  }
  ::close(fd);
  return content;
}

Status<> makePrivateDirectory(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    // For "/a/b" this tries "/", "/a" and "/a/b". A plain file gives EEXIST too, hence the S_ISDIR
    // test below.
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return Error{errnoText(made)};
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return Error{errnoText(folder)};
  if (!S_ISDIR(status.st_mode)) return Error{pathText(folder) + ": not a folder"};
  return Ok;
}

Status<> replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  // In the target's own folder, so that the rename stays within one file system.
  temporary += ".tmp-" + std::to_string(::getpid());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{errnoText(temporary)};
  // Flushed before the rename, so that the record's name does not come to point at content the
  // disk lacks.
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const std::string text = errnoText(temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return Error{text};
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string text = errnoText(path);
    ::unlink(temporary.c_str());
    return Error{text};
  }
  // The folder is not flushed after the rename: after a power cut the record may be one write
  // behind, never half written.
  return Ok;
}

long long currentProcessId() {
  return ::getpid();
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before threads
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace hn::record
