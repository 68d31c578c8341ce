// Keeps secrets out of texts that echo a peer's reply body, by the names they are sent under.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret_name.h"

namespace hn::json {

/// `body` with the string value of every member whose name is a secret name (isSecretName) (at any
/// depth), and each string element of such a member's array value, replaced by kSecretMask; every
/// other byte is left as received. Works on any text, JSON or not.
std::string maskSecrets(std::string_view body);

/// How much of a reply body an error text shows: enough for any error a peer means to send,
/// while a reply of tens of mebibytes does not become a line as large, copied at every step.
inline constexpr std::size_t kShownBody = std::size_t{1} << 20;

/// `body` as an error text shows it: its first kShownBody bytes masked by maskSecrets, and a note
/// of how many more bytes there were.
std::string shownBody(std::string_view body);

}  // namespace hn::json
