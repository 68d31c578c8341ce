// hn::quoted: what it gives must be safe to print and must still say exactly which bytes the
// text held. Also the UTF-8 validation and repair beside it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "check.h"

namespace {

std::optional<std::uint32_t> hexValue(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

void appendUtf8(std::string& out, std::uint32_t rune) {
  const auto byte = [&](std::uint32_t b) { out += static_cast<char>(b); };
  if (rune < 0x80) {
    byte(rune);
  } else if (rune < 0x800) {
    byte(0xC0 | (rune >> 6)), byte(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    byte(0xE0 | (rune >> 12)), byte(0x80 | ((rune >> 6) & 0x3F)), byte(0x80 | (rune & 0x3F));
  } else {
    byte(0xF0 | (rune >> 18)), byte(0x80 | ((rune >> 12) & 0x3F));
    byte(0x80 | ((rune >> 6) & 0x3F)), byte(0x80 | (rune & 0x3F));
  }
}

// The bytes a quoted text stands for, read with the escape rules of a C-like string literal;
// nothing when `literal` is not one.
std::optional<std::string> unquote(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string_view rest = literal.substr(1, literal.size() - 2);
  std::string out;
  while (!rest.empty()) {
    const char c = rest.front();
    rest.remove_prefix(1);
    if (c == '"') return std::nullopt;  // an unescaped quote would end the literal early
    if (c != '\\') {
      out += c;
      continue;
    }
    if (rest.empty()) return std::nullopt;
    const char kind = rest.front();
    rest.remove_prefix(1);
    constexpr std::string_view kSimple = "\"\\abfnrtv";
    constexpr std::string_view kMeaning = "\"\\\a\b\f\n\r\t\v";
    if (const std::size_t at = kSimple.find(kind); at != std::string_view::npos) {
      out += kMeaning[at];
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || rest.size() < digits) return std::nullopt;
    const auto value = hexValue(rest.substr(0, digits));
    rest.remove_prefix(digits);
    if (!value) return std::nullopt;
    if (kind == 'x') {
      out += static_cast<char>(*value);
    } else {
      if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
      appendUtf8(out, *value);
    }
  }
  return out;
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The code points of `text`, or nothing when it is not well-formed UTF-8.
std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string runes;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) {
      return std::nullopt;
    }
    char32_t rune = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      rune = (rune << 6) | (next & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (rune < kShortest[length] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
      return std::nullopt;
    }
    runes += rune;
    i += length;
  }
  return runes;
}

// Characters that make a terminal act or reorder what follows: C0 and C1 controls, DEL, the
// line and paragraph separators and the bidirectional embeddings, overrides and isolates.
bool actsOnTerminal(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || (r >= 0x2028 && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string literal = hn::quoted(input);

  // Whatever the input, the literal is well-formed UTF-8 without a character a terminal acts on.
  const auto runes = decodeUtf8(literal);
  HN_FUZZ_CHECK(runes.has_value());
  for (const char32_t r : *runes) HN_FUZZ_CHECK(!actsOnTerminal(r));
  if (isAscii(input)) HN_FUZZ_CHECK(isAscii(literal));

  const auto bytes = unquote(literal);
  HN_FUZZ_CHECK(bytes.has_value());
  HN_FUZZ_CHECK(*bytes == input);
  return 0;
}
