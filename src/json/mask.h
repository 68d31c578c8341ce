// Keeps secrets out of texts that echo a peer's reply body, by the names they are sent under.
#pragma once

#include <string>
#include <string_view>

namespace hn::json {

/// The text that replaces a secret value.
inline constexpr std::string_view kSecretMask = "******";

/// `body` with the string value of every member whose name is a secret name (isSecretName) (at any
/// depth), and each string element of such a member's array value, replaced by kSecretMask; every
/// other byte is left as received. Works on any text, JSON or not.
std::string maskSecrets(std::string_view body);

}  // namespace hn::json
