#include "json/repaired_input.h"

#include <charconv>
#include <cstdint>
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
  repairs.push_back({at, 1, Repair::Kind::kStrayByte});
  return at + 1;
}

// Passes over a string whose opening quote lies before `at`; returns the offset after its
// closing quote, or the body's size when it has none.
std::size_t passString(std::string_view body, std::size_t at, std::vector<Repair>& repairs) {
  while (at < body.size()) {
    const auto c = static_cast<unsigned char>(body[at]);
    if (c == '"') return at + 1;
    if (c >= 0x80) {
      at = passNonAscii(body, at, repairs);
    } else if (c != '\\') {
      ++at;
    } else if (const int unit = escapedUnit(body, at); unit < 0) {
      // Any other escape is two bytes; a stray byte after the backslash is repaired on its own.
      const bool asciiNext =
          at + 1 < body.size() && static_cast<unsigned char>(body[at + 1]) < 0x80;
      at += asciiNext ? 2 : 1;
    } else if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(body, at + 6))) {
      at += 12;
    } else {
      if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        repairs.push_back({at, 6, Repair::Kind::kLoneSurrogate});
      }
      at += 6;
    }
  }
  return at;
}

struct NumberToken {
  std::size_t length = 0;  // 0: not a number as RFC 8259 writes one
  bool negative = false;
  bool huge = false;
};

// Whether the number of `token`, whose leading nonzero digit has the decimal exponent
// `exponent`, lies beyond the range of a double.
bool beyondDouble(std::string_view token, std::int64_t exponent) {
  if (exponent != 308) return exponent > 308;
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc::result_out_of_range;
}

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
    fractionStart = ++i;
    while (digitAt(i)) ++i;
    fractionEnd = i;
    if (fractionEnd == fractionStart) return {};
  }
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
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

  // The decimal exponent of the leading nonzero digit decides, except right at the limit.
  for (std::size_t k = integerStart; k < integerEnd; ++k) {
    if (body[k] != '0') {
      const auto digitsAfter = static_cast<std::int64_t>(integerEnd - k - 1);
      token.huge = beyondDouble(body.substr(at, token.length), digitsAfter + exponent);
      return token;
    }
  }
  for (std::size_t k = fractionStart; k < fractionEnd; ++k) {
    if (body[k] != '0') {
      const auto position = static_cast<std::int64_t>(k - fractionStart + 1);
      token.huge = beyondDouble(body.substr(at, token.length), exponent - position);
      return token;
    }
  }
  return token;  // zero
}

std::size_t replacementLength(const Repair& repair) {
  switch (repair.kind) {
    case Repair::Kind::kStrayByte:
      return kReplacementCharacter.size();
    case Repair::Kind::kLoneSurrogate:
      return kReplacementEscape.size();
    case Repair::Kind::kHugeNumber:
      break;
  }
  return repair.length;
}

}  // namespace

Repairs findRepairs(std::string_view body) {
  Repairs found;
  std::size_t numbers = 0;
  std::size_t at = 0;
  while (at < body.size()) {
    const char c = body[at];
    if (c == '"') {
      at = passString(body, at + 1, found.repairs);
    } else if (c == '-' || isDigit(c)) {
      const NumberToken number = scanNumber(body, at);
      if (number.length == 0) {
        ++at;  // not a number: the parser stops here
        continue;
      }
      if (number.huge) {
        found.repairs.push_back({at, number.length, Repair::Kind::kHugeNumber});
        found.hugeNumbers.push_back({numbers, number.negative});
      }
      ++numbers;
      at += number.length;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      at = passNonAscii(body, at, found.repairs);
    } else {
      ++at;
    }
  }
  return found;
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
    case Repair::Kind::kHugeNumber:
      break;
  }
  return inRepair_ == 0 ? '0' : ' ';
}

RepairedIterator& RepairedIterator::operator++() {
  if (!atRepair()) {
    ++position_;
  } else if (++inRepair_ == replacementLength(*next_)) {
    position_ += next_->length;
    ++next_;
    inRepair_ = 0;
  }
  return *this;
}

}  // namespace hn::json::detail
