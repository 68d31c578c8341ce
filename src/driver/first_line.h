// Reading a secret's line from a file or from standard input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/result.h"

namespace hn {

/// The longest first line a secret file may have; anything longer is not a password or a key.
inline constexpr std::size_t kMaxSecretLine = 65536;

/// The first line read from `file`, without one trailing "\n", "\r\n" or "\r"; stops reading
/// at the line end. The error (a read failure, or a first line longer than kMaxSecretLine) never
/// holds any of the content.
Result<std::string> readFirstLineOf(std::FILE* file);

/// The text of the C library's error number `error`, e.g. "No such file or directory".
std::string errorNumberText(int error);

}  // namespace hn
