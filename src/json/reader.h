// Typed reading of JSON replies into records. A member is found by its exact name, or else
// without regard to letter case; a missing or null member leaves the field as it was; members
// the record does not name are ignored; a value of the wrong JSON type fails the reading with a
// message that names the member and both types.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace hn::json {

using Value = nlohmann::json;

/// Parses `body` as one JSON document; fails (before anything is read) when it is not JSON.
Result<Value> parse(std::string_view body);

/// Parses `body` and requires a JSON object (the generic reply object). null gives an empty
/// object; any other kind fails.
Result<Value> parseObject(std::string_view body);

/// Reads members of one JSON object into fields. The first failure is kept and later calls do
/// nothing; fields read before it stay filled.
class ObjectReader {
 public:
  /// `value` must be an object or null (null reads as an object without members). `path` names
  /// the object in messages ("" for the top level).
  explicit ObjectReader(const Value& value, std::string path = "");

  /// The member named `key` (exact match, else case-insensitive), or nullptr when it is missing.
  const Value* find(std::string_view key) const;

  void text(std::string_view key, std::string& field);
  void text(std::string_view key, std::optional<std::string>& field);
  /// An RFC 3339 date-time text.
  void dateTime(std::string_view key, std::optional<std::string>& field);
  /// An integer: no fraction, no exponent, within the field's range.
  void integer(std::string_view key, std::int64_t& field);
  void integer(std::string_view key, std::optional<std::int64_t>& field);
  void integer(std::string_view key, std::optional<std::int32_t>& field);
  void boolean(std::string_view key, bool& field);
  void boolean(std::string_view key, std::optional<bool>& field);
  void texts(std::string_view key, std::vector<std::string>& field);
  void texts(std::string_view key, std::optional<std::vector<std::string>>& field);
  void integers(std::string_view key, std::optional<std::vector<std::int64_t>>& field);
  void textMap(std::string_view key, std::optional<std::map<std::string, std::string>>& field);

  /// A nested object: `read` is called with a reader on it when the member is present and not
  /// null; returns whether it was called.
  template <class F>
  bool object(std::string_view key, F&& read);
  /// A list of objects: `read` is called with a reader on each element, in order.
  template <class F>
  bool objects(std::string_view key, F&& read);
  /// Accepts any object (or null) for a member whose contents are not read.
  void anyObject(std::string_view key);
  /// Accepts any list of objects (or null) for a member whose contents are not read.
  void anyObjects(std::string_view key);

  bool ok() const { return !error_; }
  /// No error, or the first failure.
  Status<> status() const;

 private:
  const Value* member(std::string_view key, Value::value_t expected, const char* typeName);
  void fail(std::string text);
  std::string memberPath(std::string_view key) const;
  void adopt(const ObjectReader& nested);

  const Value* object_ = nullptr;
  std::string path_;
  std::optional<Error> error_;
};

template <class F>
bool ObjectReader::object(std::string_view key, F&& read) {
  const Value* value = member(key, Value::value_t::object, "object");
  if (value == nullptr) return false;
  ObjectReader nested(*value, memberPath(key));
  read(nested);
  adopt(nested);
  return true;
}

template <class F>
bool ObjectReader::objects(std::string_view key, F&& read) {
  const Value* value = member(key, Value::value_t::array, "array");
  if (value == nullptr) return false;
  for (const Value& element : *value) {
    if (!ok()) break;
    ObjectReader nested(element, memberPath(key));
    read(nested);
    adopt(nested);
  }
  return true;
}

}  // namespace hn::json
