// Keeps secrets out of texts that echo a peer's reply body, by the names they are sent under.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret_name.h"

namespace hn::redact {

/// `body` with the string value of every member whose name is a secret name (isSecretName) (at any
/// depth), and each string element of such a member's array value, replaced by kSecretMask; every
/// other byte is left as received. Works on any text, JSON or not.
std::string maskSecrets(std::string_view body);

/// How much of a reply body an error text shows: enough for any error a peer means to send,
/// while a reply of tens of mebibytes does not become a line as large, copied at every step.
inline constexpr std::size_t kShownBody = std::size_t{1} << 20;

/// The note that follows a body cut at kShownBody: kCutNoteStart, the number of bytes left out,
/// kCutNoteEnd.
inline constexpr std::string_view kCutNoteStart = " ... (";
inline constexpr std::string_view kCutNoteEnd = " more bytes)";

/// `body` as an error text shows it: its first kShownBody bytes masked by maskSecrets, and the
/// cut note when there were more.
std::string shownBody(std::string_view body);

class Secrets;

/// `body` as an error text shows it: every secret of `secrets` masked wherever it stands in the
/// whole body, then its first kShownBody bytes (more where a mask goes on past them) masked by
/// maskSecrets, and the cut note when there were more.
std::string shownBody(std::string_view body, const Secrets& secrets);

/// Where the next cut note in `text` starts, at `from` or later, or npos.
std::size_t findCutNote(std::string_view text, std::size_t from);

}  // namespace hn::redact
