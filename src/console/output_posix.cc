#include <unistd.h>

#include <cerrno>

#include "console/output.h"

namespace hn {
namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed pipe: nothing more can be shown
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

StandardOutput::StandardOutput() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

void StandardOutput::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  writeAll(STDOUT_FILENO, bytes);
}

StandardError::StandardError() : terminal_(::isatty(STDERR_FILENO) == 1) {}

void StandardError::write(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);
}

}  // namespace hn
