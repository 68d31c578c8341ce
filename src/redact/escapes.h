// The escapes that a text passing through serializers and URLs may carry a secret in, read one
// at a time from the front of a short run of characters.
#pragma once

#include <array>
#include <cstddef>

namespace hn::redact {

/// The two kinds of escaping a secret may be found under, each decoded on its own.
enum class Escaping {
  kJson,     // \" \\ \/ \b \f \n \r \t and \uXXXX (either hex case, surrogate pairs joined)
  kPercent,  // %XX (either hex case)
};

/// What the front of a run of characters holds.
struct EscapeRead {
  enum class Kind {
    kLiteral,   // its first character stands for itself
    kEscape,    // an escape of `length` characters that stands for `bytes`
    kNeedMore,  // the start of an escape, which only more characters can complete or disprove
  };
  Kind kind = Kind::kLiteral;
  std::size_t length = 0;
  std::array<unsigned char, 4> bytes{};  // the UTF-8 bytes it stands for
  std::size_t byteCount = 0;
};

/// The character that every escape of `escaping` begins with.
constexpr char escapeStart(Escaping escaping) {
  return escaping == Escaping::kJson ? '\\' : '%';
}

/// The longest escape of either kind: a surrogate pair.
inline constexpr std::size_t kLongestEscape = 12;

/// Reads the front of `chars` (`count` of them, at least one). `atEnd` says that no character
/// follows, so that a started escape is read as literal characters rather than awaited. A lone
/// surrogate escape is no escape: its characters stand for themselves.
EscapeRead readEscape(Escaping escaping, const unsigned char* chars, std::size_t count, bool atEnd);

}  // namespace hn::redact
