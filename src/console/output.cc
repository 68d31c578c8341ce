#include "console/output.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace hn {

#ifndef _WIN32
StandardOutput::StandardOutput() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

void StandardOutput::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed pipe: nothing more can be shown
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}
#endif

void StringOutput::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  text_.append(bytes);
}

std::string StringOutput::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace hn
