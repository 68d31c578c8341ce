// Gzip bodies built by hand, so that tests on every platform can serve them: whole members,
// members one after another, and a small body that inflates to a huge one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hn::testing {

/// One complete gzip member holding `text` uncompressed (stored blocks), checksum included.
std::string gzipMember(std::string_view text);

/// A gzip member whose `size` zero bytes shrink to about size / 160 bytes. It lacks its
/// checksum trailer: meant for bodies that must be refused before their end.
std::string gzipOfZeros(std::size_t size);

}  // namespace hn::testing
