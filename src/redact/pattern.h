// One secret as the search looks for it: its bytes and what the search falls back to when a
// partial match breaks off, so that any text is searched in one pass without going back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hn::redact {

/// The byte as matching sees it: a form encoder writes a space as "+", so the two are one.
constexpr unsigned char folded(unsigned char c) {
  return c == '+' ? ' ' : c;
}

class Pattern {
 public:
  /// The longest value a pattern holds; its fall-back table needs two bytes per byte.
  static constexpr std::size_t kMaxLength = std::size_t{64} << 10;

  /// `value` must be 1 to kMaxLength bytes long.
  explicit Pattern(std::string_view value);

  std::size_t size() const { return text_.size(); }
  /// The value, folded.
  std::string_view text() const { return text_; }

  /// The state after `c` when `state` bytes of the pattern had matched; size() is a whole match.
  std::uint32_t next(std::uint32_t state, unsigned char c) const {
    c = folded(c);
    if (state == text_.size()) state = fallback_[state];
    while (state > 0 && static_cast<unsigned char>(text_[state]) != c) state = fallback_[state];
    return static_cast<unsigned char>(text_[state]) == c ? state + 1 : 0;
  }

  /// How many bytes of a match that the next byte could continue `state` stands for.
  std::uint32_t partial(std::uint32_t state) const {
    return state == text_.size() ? fallback_[state] : state;
  }

 private:
  std::string text_;
  // fallback_[k]: the length of the longest proper prefix of the first k bytes that is also
  // their suffix.
  std::vector<std::uint16_t> fallback_;
};

}  // namespace hn::redact
