// What keeps the secret values a run holds off its output streams.
#pragma once

#include <string>
#include <string_view>

namespace hn {

class Redactor {
 public:
  virtual ~Redactor() = default;
  /// `text` with every secret it holds replaced by a mask. Safe to call from any thread.
  virtual std::string redact(std::string_view text) const = 0;
};

}  // namespace hn
