// Keeps secrets out of texts that echo a peer's reply body.
#pragma once

#include <string>
#include <string_view>

namespace hn::json {

/// The text that replaces a secret value.
inline constexpr std::string_view kSecretMask = "******";

/// `body` with the string value of every member named "jwt", "token", "api_key", "access_key"
/// or "password" (any letter case, at any depth) replaced by kSecretMask; every other byte is
/// left as received. Works on any text, JSON or not.
std::string maskSecrets(std::string_view body);

}  // namespace hn::json
