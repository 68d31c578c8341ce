#include "json/reader.h"

#include <array>
#include <limits>
#include <utility>

#include "base/text.h"

namespace hn::json {
namespace {

// nlohmann's parse messages end with the text of the token it stopped in ("; last read: '...'"),
// which may be a piece of a secret; only its position and the kind of fault are kept.
std::string describeParseFailure(const Value::exception& failure) {
  std::string text = failure.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  const std::size_t lastRead = text.find("; last read: '");
  if (lastRead == std::string::npos) return text;
  static constexpr std::array<std::string_view, 15> kExpectedTokens = {"<uninitialized>",
                                                                       "true literal",
                                                                       "false literal",
                                                                       "null literal",
                                                                       "string literal",
                                                                       "number literal",
                                                                       "'['",
                                                                       "'{'",
                                                                       "']'",
                                                                       "'}'",
                                                                       "':'",
                                                                       "','",
                                                                       "<parse error>",
                                                                       "end of input",
                                                                       "'[', '{', or a literal"};
  std::string expected;
  for (std::string_view token : kExpectedTokens) {
    const std::string suffix = "'; expected " + std::string(token);
    if (text.size() - lastRead > suffix.size() && text.ends_with(suffix)) {
      expected = suffix.substr(1);
      break;
    }
  }
  text.erase(lastRead);
  return text + expected;
}

std::string cannotRead(const Value& value, std::string_view fieldType) {
  std::string text = "cannot read ";
  text += value.type_name();
  if (value.is_number()) text += " " + value.dump();
  text += " into ";
  text += fieldType;
  return text;
}

// The integer in `value` when it is a JSON number without fraction or exponent in [min, max].
std::optional<std::int64_t> integerIn(const Value& value, std::int64_t min, std::int64_t max) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(max)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < min || number > max) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

bool isDigits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int number(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// RFC 3339 date-time: YYYY-MM-DD "T" hh:mm:ss [.fraction] ("Z" / +hh:mm / -hh:mm).
bool isRfc3339DateTime(std::string_view text) {
  const auto at = [&](std::size_t i, char c) { return i < text.size() && text[i] == c; };
  if (!isDigits(text, 0, 4) || !at(4, '-') || !isDigits(text, 5, 2) || !at(7, '-') ||
      !isDigits(text, 8, 2) || !(at(10, 'T') || at(10, 't')) || !isDigits(text, 11, 2) ||
      !at(13, ':') || !isDigits(text, 14, 2) || !at(16, ':') || !isDigits(text, 17, 2)) {
    return false;
  }
  const int year = number(text, 0, 4);
  const int month = number(text, 5, 2);
  const int day = number(text, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  // A second of 60 is a leap second, which RFC 3339 allows.
  if (number(text, 11, 2) > 23 || number(text, 14, 2) > 59 || number(text, 17, 2) > 60) {
    return false;
  }
  std::size_t i = 19;
  if (at(i, '.')) {
    const std::size_t first = ++i;
    while (isDigits(text, i, 1)) ++i;
    if (i == first) return false;
  }
  if (at(i, 'Z') || at(i, 'z')) return i + 1 == text.size();
  if (!(at(i, '+') || at(i, '-')) || !isDigits(text, i + 1, 2) || !at(i + 3, ':') ||
      !isDigits(text, i + 4, 2)) {
    return false;
  }
  return number(text, i + 1, 2) <= 23 && number(text, i + 4, 2) <= 59 && i + 6 == text.size();
}

}  // namespace

Result<Value> parse(std::string_view body) {
  // The parser would take a NUL byte for the end of the input; in JSON text it is never valid.
  if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
    return Error{"invalid JSON: NUL byte at offset " + std::to_string(nul)};
  }
  // Peers do send stray bytes inside strings; they read as U+FFFD rather than failing the reply.
  std::string repaired;
  if (!isValidUtf8(body)) {
    repaired = repairUtf8(body);
    body = repaired;
  }
  try {
    return Result<Value>(Value::parse(body.begin(), body.end()));
  } catch (const Value::exception& failure) {
    return Error{"invalid JSON: " + describeParseFailure(failure)};
  }
}

Result<Value> parseObject(std::string_view body) {
  Result<Value> parsed = parse(body);
  if (!parsed) return parsed;
  if (parsed->is_null()) return Result<Value>(Value::object());
  if (!parsed->is_object()) return Error{"json: " + cannotRead(*parsed, "object")};
  return parsed;
}

ObjectReader::ObjectReader(const Value& value, std::string path) : path_(std::move(path)) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    const std::string prefix = path_.empty() ? "json: " : "json: member \"" + path_ + "\": ";
    error_ = Error{prefix + cannotRead(value, "object")};
  }
}

const Value* ObjectReader::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  const auto exact = object_->find(std::string(key));
  if (exact != object_->end()) return &*exact;
  for (const auto& [name, value] : object_->items()) {
    if (equalsIgnoringCase(name, key)) return &value;
  }
  return nullptr;
}

const Value* ObjectReader::present(std::string_view key) const {
  if (!ok()) return nullptr;
  const Value* value = find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

const Value* ObjectReader::member(std::string_view key, Value::value_t expected,
                                  const char* typeName) {
  const Value* value = present(key);
  if (value == nullptr || value->type() == expected) return value;
  fail("json: member \"" + memberPath(key) + "\": " + cannotRead(*value, typeName));
  return nullptr;
}

void ObjectReader::fail(std::string text) {
  if (!error_) error_ = Error{std::move(text)};
}

std::string ObjectReader::memberPath(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string ObjectReader::elementPath(std::string_view key, std::size_t index) const {
  return memberPath(key) + "[" + std::to_string(index) + "]";
}

void ObjectReader::adopt(const ObjectReader& nested) {
  if (nested.error_) fail(nested.error_->text);
}

Status<> ObjectReader::status() const {
  if (error_) return *error_;
  return Ok;
}

void ObjectReader::text(std::string_view key, std::string& field) {
  if (const Value* value = member(key, Value::value_t::string, "string")) {
    field = value->get_ref<const std::string&>();
  }
}

void ObjectReader::text(std::string_view key, std::optional<std::string>& field) {
  if (const Value* value = member(key, Value::value_t::string, "string")) {
    field = value->get_ref<const std::string&>();
  }
}

void ObjectReader::dateTime(std::string_view key, std::optional<std::string>& field) {
  const Value* value = member(key, Value::value_t::string, "date-time");
  if (value == nullptr) return;
  const auto& text = value->get_ref<const std::string&>();
  if (!isRfc3339DateTime(text)) {
    fail("json: member \"" + memberPath(key) + "\": " + hn::quoted(text) +
         " is not an RFC 3339 date-time");
    return;
  }
  field = text;
}

void ObjectReader::integer(std::string_view key, std::int64_t& field) {
  std::optional<std::int64_t> read;
  integer(key, read);
  if (read) field = *read;
}

void ObjectReader::integer(std::string_view key, std::optional<std::int64_t>& field) {
  const Value* value = present(key);
  if (value == nullptr) return;
  using Limits = std::numeric_limits<std::int64_t>;
  const auto read = integerIn(*value, Limits::min(), Limits::max());
  if (!read) {
    fail("json: member \"" + memberPath(key) + "\": " + cannotRead(*value, "int64"));
    return;
  }
  field = *read;
}

void ObjectReader::integer(std::string_view key, std::optional<std::int32_t>& field) {
  const Value* value = present(key);
  if (value == nullptr) return;
  using Limits = std::numeric_limits<std::int32_t>;
  const auto read = integerIn(*value, Limits::min(), Limits::max());
  if (!read) {
    fail("json: member \"" + memberPath(key) + "\": " + cannotRead(*value, "int32"));
    return;
  }
  field = static_cast<std::int32_t>(*read);
}

void ObjectReader::boolean(std::string_view key, bool& field) {
  if (const Value* value = member(key, Value::value_t::boolean, "bool")) field = value->get<bool>();
}

void ObjectReader::boolean(std::string_view key, std::optional<bool>& field) {
  if (const Value* value = member(key, Value::value_t::boolean, "bool")) field = value->get<bool>();
}

void ObjectReader::texts(std::string_view key, std::vector<std::string>& field) {
  std::optional<std::vector<std::string>> read;
  texts(key, read);
  if (read) field = std::move(*read);
}

// A null element reads as an empty text or zero, as a null member leaves its field at zero.
void ObjectReader::texts(std::string_view key, std::optional<std::vector<std::string>>& field) {
  const Value* list = member(key, Value::value_t::array, "array of strings");
  if (list == nullptr) return;
  std::vector<std::string> read;
  read.reserve(list->size());
  for (std::size_t index = 0; index < list->size(); ++index) {
    const Value& element = (*list)[index];
    if (element.is_null()) {
      read.emplace_back();
    } else if (element.is_string()) {
      read.push_back(element.get<std::string>());
    } else {
      fail("json: member \"" + elementPath(key, index) + "\": " + cannotRead(element, "string"));
      return;
    }
  }
  field = std::move(read);
}

void ObjectReader::integers(std::string_view key, std::optional<std::vector<std::int64_t>>& field) {
  const Value* list = member(key, Value::value_t::array, "array of int64");
  if (list == nullptr) return;
  using Limits = std::numeric_limits<std::int64_t>;
  std::vector<std::int64_t> read;
  read.reserve(list->size());
  for (std::size_t index = 0; index < list->size(); ++index) {
    const Value& element = (*list)[index];
    const auto number = element.is_null() ? std::optional<std::int64_t>(0)
                                          : integerIn(element, Limits::min(), Limits::max());
    if (!number) {
      fail("json: member \"" + elementPath(key, index) + "\": " + cannotRead(element, "int64"));
      return;
    }
    read.push_back(*number);
  }
  field = std::move(read);
}

void ObjectReader::textMap(std::string_view key,
                           std::optional<std::map<std::string, std::string>>& field) {
  const Value* map = member(key, Value::value_t::object, "object of strings");
  if (map == nullptr) return;
  std::map<std::string, std::string> read;
  for (const auto& [name, value] : map->items()) {
    if (value.is_null()) {
      read.emplace(name, std::string());
    } else if (value.is_string()) {
      read.emplace(name, value.get<std::string>());
    } else {
      fail("json: member \"" + memberPath(key) + "\": entry " + hn::quoted(name) + ": " +
           cannotRead(value, "string"));
      return;
    }
  }
  field = std::move(read);
}

void ObjectReader::anyObject(std::string_view key) {
  member(key, Value::value_t::object, "object");
}

void ObjectReader::anyObjects(std::string_view key) {
  const Value* list = member(key, Value::value_t::array, "array of objects");
  if (list == nullptr) return;
  for (std::size_t index = 0; index < list->size(); ++index) {
    const Value& element = (*list)[index];
    if (!element.is_null() && !element.is_object()) {
      fail("json: member \"" + elementPath(key, index) + "\": " + cannotRead(element, "object"));
      return;
    }
  }
}

}  // namespace hn::json
