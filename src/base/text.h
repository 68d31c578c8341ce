// Small text helpers shared by every layer that formats what a user or a peer sees.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hn {

/// `text` in double quotes, with quote, backslash and control characters escaped by a
/// backslash, other non-printable characters as \x, \u or \U escapes, and printable UTF-8 kept.
/// Used for option defaults in the usage text and for URLs in transport errors.
std::string quoted(std::string_view text);

/// The canonical form of an HTTP header name: first letter and every letter after "-" upper
/// case, all other letters lower case. A name holding a space or a byte not allowed in header
/// names is returned unchanged.
std::string canonicalHeaderName(std::string_view name);

/// One UTF-8 encoded character.
struct Utf8Char {
  char32_t rune;
  std::size_t length;  // bytes
};

/// The well-formed UTF-8 sequence at the start of `text` (non-empty); nothing for a bad lead or
/// continuation byte, a truncated, overlong or surrogate form, or a value above U+10FFFF.
std::optional<Utf8Char> decodeUtf8(std::string_view text);

/// Appends the UTF-8 encoding of `rune` (at most U+10FFFF) to `out`.
void appendUtf8(std::string& out, char32_t rune);

/// `text` safe to show on a terminal: every C0 control character but the tab, DEL, every C1
/// control character (U+0080 to U+009F), and every stray byte 0x80 to 0x9F that a terminal could
/// take for one, written as the six characters \u00XX (lower-case hex). All else is unchanged.
std::string terminalSafe(std::string_view text);

/// The value of hexadecimal digit `c`, or -1 when it is none.
int hexDigitValue(char c);

/// `text` in lower case (ASCII letters only).
std::string asciiLower(std::string_view text);

/// Whether `a` and `b` are equal without regard to ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace hn
