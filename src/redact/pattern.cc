/*
 * Prepares a pattern for searching by folding its text and building the Knuth-Morris-Pratt
 * fall-back table from it.
 */
#include "redact/pattern.h"

namespace hn::redact {

Pattern::Pattern(std::string_view value) : text_(value), fallback_(value.size() + 1) {
  for (char& c : text_) c = static_cast<char>(folded(static_cast<unsigned char>(c)));
  std::size_t k = 0;
  for (std::size_t i = 1; i < text_.size(); ++i) {
    while (k > 0 && text_[i] != text_[k]) k = fallback_[k];
    if (text_[i] == text_[k]) ++k;
    // k stays below the pattern's length, so at kMaxLength it reaches at most 65535, which still
    // fits 16 bits.
    fallback_[i + 1] = static_cast<std::uint16_t>(k);
  }
}

}  // namespace hn::redact
