// The one JSON writer of the tool. Output is compact; strings escape '"', '\\', control
// characters, "<", ">", "&" (as \u003c, \u003e, \u0026) and U+2028/U+2029; invalid UTF-8 is
// written as \ufffd. Callers write record fields in declaration order and map keys in ascending
// byte order (std::map's order).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hn::json {

/// Builds one JSON text; it never fails, and keys and values must be paired by the caller.
class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  /// The next member's name; must be followed by exactly one value.
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& number(std::int64_t value);
  Writer& boolean(bool value);
  Writer& null();

  /// Convenience: a whole array of strings, or an object of string members in key order.
  Writer& strings(const std::vector<std::string>& texts);
  Writer& stringMap(const std::map<std::string, std::string>& members);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

/// `text` as a JSON string literal, quotes included, escaped as above.
std::string quote(std::string_view text);

}  // namespace hn::json
