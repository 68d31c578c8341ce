#include "json/repaired_input.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include "base/text.h"

namespace hn::json::detail {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscape = "\\ufffd";
// The largest decimal exponent of a double's leading digit is 308; beyond it every number is
// out of range, so exponents are only followed far enough to know that.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of the "\uXXXX" escape at `at`, or -1 when there is none.
int escapedUnit(std::string_view body, std::size_t at) {
  if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigit(body[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A byte at or above 0x80: a whole UTF-8 sequence is passed over, a stray byte is repaired.
std::size_t passNonAscii(std::string_view body, std::size_t at, std::vector<Repair>& repairs) {
  if (const auto decoded = decodeUtf8(body.substr(at))) return at + decoded->length;
  repairs.push_back({at, 1, kReplacementCharacter.size(), Repair::Kind::kStrayByte});
  return at + 1;
}

// Whether the number at [at, at + length) has what valid JSON allows on either side of a number.
// Elsewhere the document is not JSON, and the 0 the parser would get in its place could join a
// neighbour into a valid number ("1" followed by "-1e400").
bool standsAlone(std::string_view body, std::size_t at, std::size_t length) {
  const std::size_t end = at + length;
  const bool before = at == 0 || isSpace(body[at - 1]) ||
                      std::string_view("[,:").find(body[at - 1]) != std::string_view::npos;
  const bool after = end == body.size() || isSpace(body[end]) ||
                     std::string_view(",]}").find(body[end]) != std::string_view::npos;
  return before && after;
}

bool isShortEscape(char c) {
  return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
}

// Passes over the string whose opening quote is at `open`, the `ordinal`-th of the document;
// returns the offset after its closing quote, or the body's size when it has none.
std::size_t passString(std::string_view body, std::size_t open, std::size_t ordinal,
                       std::size_t longToken, Repairs& found) {
  const std::size_t firstRepair = found.repairs.size();
  bool valid = true;  // as far as the parser is concerned
  std::size_t at = open + 1;
  while (at < body.size()) {
    const auto c = static_cast<unsigned char>(body[at]);
    if (c == '"') {
      const std::size_t length = at + 1 - open;
      if (valid && length >= longToken) {
        found.repairs.resize(firstRepair);
        found.repairs.push_back({open, length, 2, Repair::Kind::kString});
        found.strings.push_back({ordinal, body.substr(open + 1, length - 2)});
      }
      return at + 1;
    }
    if (c >= 0x80) {
      at = passNonAscii(body, at, found.repairs);
    } else if (c < 0x20) {
      valid = false;
      ++at;
    } else if (c != '\\') {
      ++at;
    } else if (const int unit = escapedUnit(body, at); unit < 0) {
      // Any other escape is two bytes; a stray byte after the backslash is repaired on its own.
      const char next = at + 1 < body.size() ? body[at + 1] : '\0';
      valid = valid && isShortEscape(next);
      at += static_cast<unsigned char>(next) < 0x80 ? 2 : 1;
    } else if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(body, at + 6))) {
      at += 12;
    } else {
      if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        found.repairs.push_back({at, 6, kReplacementEscape.size(), Repair::Kind::kLoneSurrogate});
      }
      at += 6;
    }
  }
  return at;
}

struct NumberToken {
  std::size_t length = 0;  // 0: not a number as RFC 8259 writes one
  bool negative = false;
  bool zero = true;
  bool integral = true;       // without fraction or exponent
  std::int64_t exponent = 0;  // decimal exponent of the leading nonzero digit
};

// The number at `at` (a '-' or a digit), read as RFC 8259 writes numbers.
NumberToken scanNumber(std::string_view body, std::size_t at) {
  NumberToken token;
  std::size_t i = at;
  const auto digitAt = [&](std::size_t k) { return k < body.size() && isDigit(body[k]); };
  if (body[i] == '-') {
    token.negative = true;
    ++i;
  }
  if (!digitAt(i)) return {};
  const std::size_t integerStart = i;
  if (body[i] == '0') {
    ++i;
  } else {
    while (digitAt(i)) ++i;
  }
  const std::size_t integerEnd = i;
  std::size_t fractionStart = i;
  std::size_t fractionEnd = i;
  if (i < body.size() && body[i] == '.') {
    token.integral = false;
    fractionStart = ++i;
    while (digitAt(i)) ++i;
    fractionEnd = i;
    if (fractionEnd == fractionStart) return {};
  }
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    token.integral = false;
    ++i;
    bool negativeExponent = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negativeExponent = body[i++] == '-';
    if (!digitAt(i)) return {};
    for (; digitAt(i); ++i) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (body[i] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  token.length = i - at;
  for (std::size_t k = integerStart; k < integerEnd; ++k) {
    if (body[k] != '0') {
      token.zero = false;
      token.exponent = static_cast<std::int64_t>(integerEnd - k - 1) + exponent;
      return token;
    }
  }
  for (std::size_t k = fractionStart; k < fractionEnd; ++k) {
    if (body[k] != '0') {
      token.zero = false;
      token.exponent = exponent - static_cast<std::int64_t>(k - fractionStart + 1);
      return token;
    }
  }
  return token;
}

// The value the reader gives `token` in place of the parser: beyond the double range an infinity
// of its sign (the parser would refuse it), and for a long number what the parser would read,
// which is a double unless the number is an integer that 64 bits hold. Nothing for any other
// number.
std::optional<double> replacedValue(std::string_view token, const NumberToken& number,
                                    std::size_t longToken) {
  constexpr std::size_t kIntegerDigits = 20;  // more than any 64-bit integer has
  const std::size_t digits = token.size() - (number.negative ? 1 : 0);
  const bool isLong = token.size() >= longToken && (!number.integral || digits > kIntegerDigits);
  const double sign = number.negative ? -1.0 : 1.0;
  const double infinity = std::numeric_limits<double>::infinity();
  if (number.zero) return isLong ? std::optional<double>(sign * 0.0) : std::nullopt;
  // The leading digit of the largest double has the exponent 308.
  if (number.exponent > 308) return sign * infinity;
  if (!isLong && number.exponent != 308) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error == std::errc::result_out_of_range) {
    return number.exponent > 0 ? sign * infinity : sign * 0.0;
  }
  if (isLong) return value;
  return std::nullopt;
}

}  // namespace

Repairs findRepairs(std::string_view body, std::size_t longToken) {
  Repairs found;
  std::size_t numbers = 0;
  std::size_t strings = 0;
  std::size_t at = 0;
  while (at < body.size()) {
    const char c = body[at];
    if (c == '"') {
      at = passString(body, at, strings++, longToken, found);
    } else if (c == '-' || isDigit(c)) {
      const NumberToken number = scanNumber(body, at);
      if (number.length == 0) {
        ++at;  // not a number: the parser stops here
        continue;
      }
      const std::string_view token = body.substr(at, number.length);
      const auto value = replacedValue(token, number, longToken);
      if (value && standsAlone(body, at, number.length)) {
        found.repairs.push_back({at, number.length, 1, Repair::Kind::kNumber});
        found.numbers.push_back({numbers, *value});
      }
      ++numbers;
      at += number.length;
    } else if (isSpace(c)) {
      const std::size_t start = at;
      while (at < body.size() && isSpace(body[at])) ++at;
      if (at - start >= longToken)
        found.repairs.push_back({start, at - start, 1, Repair::Kind::kSpace});
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      at = passNonAscii(body, at, found.repairs);
    } else {
      ++at;
    }
  }
  return found;
}

std::string decodeString(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t at = 0;
  while (at < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[at]);
    if (c >= 0x80) {
      const auto decoded = decodeUtf8(raw.substr(at));
      out.append(decoded ? raw.substr(at, decoded->length) : kReplacementCharacter);
      at += decoded ? decoded->length : 1;
    } else if (c != '\\') {
      out += static_cast<char>(c);
      ++at;
    } else if (const int unit = escapedUnit(raw, at); unit >= 0) {
      at += 6;
      char32_t rune = static_cast<char32_t>(unit);
      if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(raw, at))) {
        rune = 0x10000 + ((rune - 0xD800) << 10) + (escapedUnit(raw, at) - 0xDC00);
        at += 6;
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        rune = 0xFFFD;
      }
      appendUtf8(out, rune);
    } else {
      static constexpr std::string_view kEscaped = "\"\\/bfnrt";
      static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
      out += kMeant[kEscaped.find(raw[at + 1])];
      at += 2;
    }
  }
  return out;
}

std::size_t bodyOffset(const std::vector<Repair>& repairs, std::size_t position) {
  std::size_t given = 0;   // bytes given to the parser up to the current repair
  std::size_t offset = 0;  // the body's offset there
  for (const Repair& repair : repairs) {
    if (position <= given + (repair.offset - offset)) break;
    given += repair.offset - offset;
    offset = repair.offset;
    if (position < given + repair.output) return offset + std::min(position - given, repair.length);
    given += repair.output;
    offset += repair.length;
  }
  return offset + (position - given);
}

RepairedIterator::RepairedIterator(std::string_view body, const std::vector<Repair>& repairs,
                                   std::size_t position)
    : data_(body.data()),
      position_(position),
      next_(repairs.data()),
      end_(repairs.data() + repairs.size()) {
  while (next_ != end_ && next_->offset < position_) ++next_;
}

char RepairedIterator::operator*() const {
  if (!atRepair()) return data_[position_];
  switch (next_->kind) {
    case Repair::Kind::kStrayByte:
      return kReplacementCharacter[inRepair_];
    case Repair::Kind::kLoneSurrogate:
      return kReplacementEscape[inRepair_];
    case Repair::Kind::kNumber:
      return '0';
    case Repair::Kind::kString:
      return '"';
    case Repair::Kind::kSpace:
      break;
  }
  return ' ';
}

RepairedIterator& RepairedIterator::operator++() {
  if (!atRepair()) {
    ++position_;
  } else if (++inRepair_ == next_->output) {
    position_ += next_->length;
    ++next_;
    inRepair_ = 0;
  }
  return *this;
}

}  // namespace hn::json::detail
