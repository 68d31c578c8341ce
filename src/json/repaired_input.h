// The bytes of a reply as the JSON parser gets them. Three things that are valid JSON, or that
// peers send, would otherwise stop the parser: a stray byte that is not UTF-8, an escaped
// surrogate without its partner ("\ud800"), and a number beyond the range of a double ("1e400").
// They are found in one pass and rewritten on the fly, without copying the body: a stray byte
// becomes U+FFFD, a lone surrogate escape becomes "\ufffd", and a huge number becomes a zero
// padded with spaces to the same length, which the reader then takes for the huge number.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

namespace hn::json::detail {

struct Repair {
  enum class Kind { kStrayByte, kLoneSurrogate, kHugeNumber };
  std::size_t offset;
  std::size_t length;  // bytes of the body replaced
  Kind kind;
};

/// A number beyond the range of a double: the how-manieth number of the document it is, counting
/// from 0 in document order, and its sign.
struct HugeNumber {
  std::size_t ordinal;
  bool negative;
};

struct Repairs {
  std::vector<Repair> repairs;          // in body order, never overlapping
  std::vector<HugeNumber> hugeNumbers;  // in document order
};

/// What has to be rewritten in `body` for the parser to accept it. Only what lies before the
/// first syntax error matters: the parser stops there anyway.
Repairs findRepairs(std::string_view body);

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
