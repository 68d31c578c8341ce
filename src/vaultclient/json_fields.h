// Writing of request model members: required members always, optional ones only when present.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace hn::vault {

inline void writeRequired(json::Writer& out, std::string_view key, const std::string& value) {
  out.key(key).string(value);
}

/// A required list that was never set is written as null.
inline void writeRequired(json::Writer& out, std::string_view key,
                          const std::optional<std::vector<std::string>>& value) {
  out.key(key);
  if (value) {
    out.strings(*value);
  } else {
    out.null();
  }
}

inline void writeOptional(json::Writer& out, std::string_view key,
                          const std::optional<std::string>& value) {
  if (value) out.key(key).string(*value);
}

inline void writeOptional(json::Writer& out, std::string_view key,
                          const std::optional<bool>& value) {
  if (value) out.key(key).boolean(*value);
}

inline void writeOptional(json::Writer& out, std::string_view key,
                          const std::optional<std::int64_t>& value) {
  if (value) out.key(key).number(*value);
}

inline void writeOptional(json::Writer& out, std::string_view key,
                          const std::optional<std::int32_t>& value) {
  if (value) out.key(key).number(*value);
}

inline void writeOptional(json::Writer& out, std::string_view key,
                          const std::optional<std::vector<std::string>>& value) {
  if (value) out.key(key).strings(*value);
}

inline void writeOptional(json::Writer& out, std::string_view key,
                          const std::optional<std::map<std::string, std::string>>& value) {
  if (value) out.key(key).stringMap(*value);
}

}  // namespace hn::vault
