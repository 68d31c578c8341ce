// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hn {

/// `bytes` in standard Base64.
std::string base64(std::string_view bytes);

/// The bytes of standard Base64 `text`, padding optional; nothing for any other character.
std::optional<std::string> unbase64(std::string_view text);

}  // namespace hn
