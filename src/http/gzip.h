// Decoding of gzip-compressed reply bodies. The transport decodes them itself so that a body cut
// short, or missing its checksum, is a read failure instead of a quietly shorter reply.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hn {

/// The decompressed bytes of one complete gzip stream; fails when the stream is damaged,
/// incomplete or followed by other bytes.
Result<std::string> gunzip(std::string_view compressed);

}  // namespace hn
