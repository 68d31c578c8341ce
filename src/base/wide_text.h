// UTF-8 to and from the UTF-16 of the Windows calls; defined for Windows only.
#pragma once

#include <string>
#include <string_view>

namespace hn {

/// `text` (UTF-8) as UTF-16; invalid sequences become U+FFFD.
std::wstring wideFromUtf8(std::string_view text);

/// `wide` (UTF-16) as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8FromWide(std::wstring_view wide);

}  // namespace hn
