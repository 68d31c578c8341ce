/*
 * Reads one JSON or percent escape at the front of a run of bytes and gives the bytes it stands
 * for. The first character decides whether there is anything to read; then the reader for the
 * asked kind answers with a literal, a whole escape or a call for more characters. Nothing is kept
 * between calls, so a caller told to wait must pass the same characters again with more behind
 * them.
 */
#include "redact/escapes.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace hn::redact {
namespace {

using Kind = EscapeRead::Kind;

// The length stays 0 here, so a caller steps over the one literal character by its own count.
constexpr EscapeRead kLiteral{};
constexpr EscapeRead kNeedMore{Kind::kNeedMore};

// UTF-8 needs at most four bytes for a character, which is just what the array in EscapeRead
// holds.
EscapeRead escapeOf(std::size_t length, char32_t rune) {
  std::string utf8;
  appendUtf8(utf8, rune);
  EscapeRead read{Kind::kEscape, length};
  std::copy(utf8.begin(), utf8.end(), read.bytes.begin());
  read.byteCount = utf8.size();
  return read;
}

// The value of the four hex digits at chars[at], as far as there are characters: -1 when one
// of them is no hex digit, -2 when they run out first.
long hexQuad(const unsigned char* chars, std::size_t count, std::size_t at) {
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    // The end is tested before the digit, character by character: "12" gives -2, but "1x" gives -1
    // at once, so a broken escape is not awaited.
    if (i >= count) return -2;
    const int digit = hexDigitValue(static_cast<char>(chars[i]));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

EscapeRead readJson(const unsigned char* chars, std::size_t count, bool atEnd) {
  const EscapeRead needMore = atEnd ? kLiteral : kNeedMore;
  if (count < 2) return needMore;
  switch (chars[1]) {
    case '"':
    case '\\':
    case '/':
      return escapeOf(2, chars[1]);
    case 'b':
      return escapeOf(2, '\b');
    case 'f':
      return escapeOf(2, '\f');
    case 'n':
      return escapeOf(2, '\n');
    case 'r':
      return escapeOf(2, '\r');
    case 't':
      return escapeOf(2, '\t');
    case 'u':
      break;
    default:
      return kLiteral;
  }
  const long unit = hexQuad(chars, count, 2);
  if (unit == -2) return needMore;
  // Covers a bad digit (-1) as well as a low surrogate with no high one before it.
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return kLiteral;
  if (unit < 0xD800 || unit > 0xDBFF) return escapeOf(6, static_cast<char32_t>(unit));
  // A high surrogate stands for a character only with the low one that follows it.
  for (std::size_t i = 6; i < 8; ++i) {
    if (i >= count) return needMore;
    if (chars[i] != static_cast<unsigned char>(i == 6 ? '\\' : 'u')) return kLiteral;
  }
  const long low = hexQuad(chars, count, 8);
  if (low == -2) return needMore;
  if (low < 0xDC00 || low > 0xDFFF) return kLiteral;
  return escapeOf(12, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (static_cast<char32_t>(low) - 0xDC00));
}

EscapeRead readPercent(const unsigned char* chars, std::size_t count, bool atEnd) {
  for (std::size_t i = 1; i < 3; ++i) {
    if (i >= count) return atEnd ? kLiteral : kNeedMore;
    if (hexDigitValue(static_cast<char>(chars[i])) < 0) return kLiteral;
  }
  EscapeRead read{Kind::kEscape, 3};
  // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is a raw byte, not a character, so a
  // character of several UTF-8 bytes takes several reads.
  read.bytes[0] = static_cast<unsigned char>(hexDigitValue(static_cast<char>(chars[1])) * 16 +
                                             hexDigitValue(static_cast<char>(chars[2])));
  read.byteCount = 1;
  return read;
}

}  // namespace

EscapeRead readEscape(Escaping escaping, const unsigned char* chars, std::size_t count,
                      bool atEnd) {
  if (chars[0] != static_cast<unsigned char>(escapeStart(escaping))) return kLiteral;
  return escaping == Escaping::kJson ? readJson(chars, count, atEnd)
                                     : readPercent(chars, count, atEnd);
}

}  // namespace hn::redact
