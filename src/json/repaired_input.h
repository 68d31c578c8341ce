// The bytes of a reply as the JSON parser gets them. Found in one pass and rewritten on the fly,
// without copying the body:
// - a stray byte that is not UTF-8 becomes U+FFFD, and an escaped surrogate without its partner
//   ("\ud800") becomes "\ufffd": peers send the one, the other is valid JSON that the parser
//   would refuse;
// - a number beyond the range of a double ("1e400"), which the parser would refuse too, and any
//   long number become 0; the reader puts the number's value in its place;
// - a long string becomes "", which the reader decodes from the body when a field receives it;
// - a long run of white space becomes one space.
// The parser holds a growing copy of everything it reads from one token to the next, and a
// second one of a string's text; long tokens would cost several times their size.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace hn::json::detail {

/// Strings, numbers and white space of at least this many bytes are not given to the parser.
inline constexpr std::size_t kLongToken = 1024;

struct Repair {
  enum class Kind { kStrayByte, kLoneSurrogate, kNumber, kString, kSpace };
  std::size_t offset;
  std::size_t length;  // bytes of the body replaced
  std::size_t output;  // bytes the parser gets in their place
  Kind kind;
};

/// A number the parser gets as 0: the how-manieth number of the document it is (counting
/// from 0 in document order) and its value.
struct ReplacedNumber {
  std::size_t ordinal;
  double value;
};

/// A string the parser gets as "": the how-manieth string of the document it is (keys included,
/// counting from 0) and its contents between the quotes, as sent.
struct ReplacedString {
  std::size_t ordinal;
  std::string_view raw;
};

struct Repairs {
  std::vector<Repair> repairs;  // in body order, never overlapping
  std::vector<ReplacedNumber> numbers;
  std::vector<ReplacedString> strings;
};

/// What has to be rewritten in `body` for the parser; numbers, strings and white space of at
/// least `longToken` bytes are replaced. Only what lies before the first syntax error matters: the
/// parser stops there anyway, and a string that is not valid JSON is left to it.
Repairs findRepairs(std::string_view body, std::size_t longToken = kLongToken);

/// The text of a replaced string, decoded as the parser would have decoded it.
std::string decodeString(std::string_view raw);

/// The offset in the body of what the parser counts as `position` bytes read.
std::size_t bodyOffset(const std::vector<Repair>& repairs, std::size_t position);

/// Walks the body with the repairs applied.
class RepairedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  RepairedIterator() = default;
  /// At `position` of `body` (0 or its size), with `repairs` from findRepairs(body).
  RepairedIterator(std::string_view body, const std::vector<Repair>& repairs, std::size_t position);

  char operator*() const;
  RepairedIterator& operator++();
  RepairedIterator operator++(int) {
    RepairedIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const RepairedIterator& a, const RepairedIterator& b) {
    return a.position_ == b.position_ && a.inRepair_ == b.inRepair_;
  }

 private:
  bool atRepair() const { return next_ != end_ && next_->offset == position_; }

  const char* data_ = nullptr;
  std::size_t position_ = 0;
  const Repair* next_ = nullptr;
  const Repair* end_ = nullptr;
  std::size_t inRepair_ = 0;  // bytes of the current repair's replacement already given
};

}  // namespace hn::json::detail
