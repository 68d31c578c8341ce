// Typed reading of JSON replies into records. A member is found by its exact name, or else
// without regard to letter case; a missing or null member leaves the field as it was; members
// the record does not name are ignored; a value of the wrong JSON type fails the reading with a
// message that names the member and both types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hn::json {

using Value = nlohmann::json;

/// Parses `body` as exactly one JSON document; anything else fails with "invalid JSON: " and the
/// position of the fault (never the rejected text, which may hold a secret).
Result<Value> parse(std::string_view body);

/// Parses `body` and requires a JSON object (the generic reply object). null gives an empty
/// object; any other kind fails.
Result<Value> parseObject(std::string_view body);

/// Reads members of one JSON object into fields. The first failure is kept and later calls do
/// nothing; fields read before it stay filled.
class ObjectReader {
 public:
  /// `value` must be an object or null (null reads as an object without members); any other kind
  /// is kept as the failure. `path` names the object in messages ("" for the top level).
  explicit ObjectReader(const Value& value, std::string path = "");

  /// The member named `key` (exact match, else case-insensitive), or nullptr when it is missing.
  const Value* find(std::string_view key) const;

  /// A string; any other JSON type fails the reading.
  void text(std::string_view key, std::string& field);
  void text(std::string_view key, std::optional<std::string>& field);
  /// An RFC 3339 date-time string, kept as sent; any other text or type fails the reading.
  void dateTime(std::string_view key, std::optional<std::string>& field);
  /// An integer: a number with a fraction or exponent, or outside the field's range, fails.
  void integer(std::string_view key, std::int64_t& field);
  void integer(std::string_view key, std::optional<std::int64_t>& field);
  void integer(std::string_view key, std::optional<std::int32_t>& field);
  /// true or false; any other JSON type fails the reading.
  void boolean(std::string_view key, bool& field);
  void boolean(std::string_view key, std::optional<bool>& field);
  /// A list of strings (a null element reads as ""); any other element fails the reading.
  void texts(std::string_view key, std::vector<std::string>& field);
  void texts(std::string_view key, std::optional<std::vector<std::string>>& field);
  /// A list of integers as integer() reads them (a null element reads as 0).
  void integers(std::string_view key, std::optional<std::vector<std::int64_t>>& field);
  /// An object of strings (a null value reads as ""); any other value fails the reading.
  void textMap(std::string_view key, std::optional<std::map<std::string, std::string>>& field);

  /// A nested object: `read` is called with a reader on it when the member is present and not
  /// null; returns whether it was called. A failure inside names the member's path.
  template <class F>
  bool object(std::string_view key, F&& read);
  /// A list of objects: `read` is called with a reader on each element, in order (a null element
  /// reads as an object without members); returns whether the list was present.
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
  // The member named `key` when no failure is kept and it is present and not null.
  const Value* present(std::string_view key) const;
  // As present(), and fails (returning nullptr) when its JSON type is not `expected`.
  const Value* member(std::string_view key, Value::value_t expected, const char* typeName);
  void fail(std::string text);
  std::string memberPath(std::string_view key) const;
  std::string elementPath(std::string_view key, std::size_t index) const;
  void adopt(const ObjectReader& nested);

  const Value* object_ = nullptr;
  std::string path_;
  std::optional<Error> error_;
};

/// Parses `body` as an object and reads it into a new Record with `read(reader, record)`; fails
/// with the parser's or the reader's first error.
template <class Record, class F>
Result<Record> readRecord(std::string_view body, F&& read) {
  auto value = parseObject(body);
  if (!value) return std::move(value).error();
  Record record;
  ObjectReader reader(*value);
  read(reader, record);
  if (auto status = reader.status(); !status) return std::move(status).error();
  return record;
}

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
  const Value* value = member(key, Value::value_t::array, "array of objects");
  if (value == nullptr) return false;
  for (std::size_t index = 0; index < value->size() && ok(); ++index) {
    ObjectReader nested((*value)[index], elementPath(key, index));
    read(nested);
    adopt(nested);
  }
  return true;
}

}  // namespace hn::json
