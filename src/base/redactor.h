// What keeps the secret values a run holds off its output streams.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hn {

class Redactor {
 public:
  virtual ~Redactor() = default;
  /// `text` with every secret it holds replaced by a mask. Safe to call from any thread.
  std::string redact(std::string_view text) const { return redactPrefix(text, text.size()); }
  /// The first `limit` bytes of `text` with every secret in them replaced by a mask; a secret
  /// that the limit would cut in two is replaced whole, so none of it shows.
  virtual std::string redactPrefix(std::string_view text, std::size_t limit) const = 0;
};

}  // namespace hn
