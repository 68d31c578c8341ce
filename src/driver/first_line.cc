/*
 * Reads through getc one byte at a time, checking the size limit before a byte is kept, and words
 * a read failure from errno.
 */
#include "driver/first_line.h"

#include <cerrno>
#include <system_error>

namespace hn {

Result<std::string> readFirstLineOf(std::FILE* file) {
  std::string line;
  for (;;) {
    // Cleared so that a failed read cannot report a stale number; zero afterwards gives "read
    // error".
    errno = 0;
    const int c = std::getc(file);
    if (c == EOF) {
      if (std::ferror(file)) return Error{errorNumberText(errno)};
      break;
    }
    if (c == '\n') break;
    // A line of exactly 65536 bytes passes; a trailing "\r" counts too, as it is removed later.
    if (line.size() == kMaxSecretLine) {
      return Error{"its first line is longer than " + std::to_string(kMaxSecretLine) + " bytes"};
    }
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string errorNumberText(int error) {
  if (error == 0) return "read error";
  return std::generic_category().message(error);
}

}  // namespace hn
