/*
 * Parses JSON text and reads the members of an object into typed fields. An ObjectReader works in
 * one of three ways: on a parsed Value, on members kept from an earlier reading, or on a Wanted,
 * where it merely notes which members are asked for and fills nothing. The same sequence of read
 * calls serves all three, and the noting has to come first, because kept members are checked
 * against the notes. Reads go through present, many by way of member, which adds a type check. The
 * first failure is stored and turns later reads into no-ops, so callers can read all fields and
 * ask status once at the end.
 */
#include "json/reader.h"

#include <array>
#include <limits>
#include <utility>

#include "base/text.h"

namespace hn::json {
namespace {

using detail::cannotRead;
using detail::integerIn;
using detail::Kind;

// Returns false when the text is too short, so callers can test positions without checking the
// length first.
bool isDigits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Does no checking: isDigits must have accepted the same range. The callers pass at most four
// digits, far from overflowing an int.
int number(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// `month` must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// RFC 3339 date-time: YYYY-MM-DD "T" hh:mm:ss [.fraction] ("Z" / +hh:mm / -hh:mm).
bool isRfc3339DateTime(std::string_view text) {
  const auto at = [&](std::size_t i, char c) { return i < text.size() && text[i] == c; };
  // Fixes the shape of the first 19 characters, so the calls to number below meet digits only.
  if (!isDigits(text, 0, 4) || !at(4, '-') || !isDigits(text, 5, 2) || !at(7, '-') ||
      !isDigits(text, 8, 2) || !(at(10, 'T') || at(10, 't')) || !isDigits(text, 11, 2) ||
      !at(13, ':') || !isDigits(text, 14, 2) || !at(16, ':') || !isDigits(text, 17, 2)) {
    return false;
  }
  const int year = number(text, 0, 4);
  const int month = number(text, 5, 2);
  const int day = number(text, 8, 2);
  // The order matters: daysInMonth is reached only once the month is known to be in range.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  // A second of 60 is a leap second, which RFC 3339 allows.
  if (number(text, 11, 2) > 23 || number(text, 14, 2) > 59 || number(text, 17, 2) > 60) {
    return false;
  }
  // "YYYY-MM-DDThh:mm:ss" is 19 characters long, so this is where a fraction or the zone begins.
  std::size_t i = 19;
  if (at(i, '.')) {
    const std::size_t first = ++i;
    while (isDigits(text, i, 1)) ++i;
    // A point needs at least one digit after it: "12:00:05.Z" is refused.
    if (i == first) return false;
  }
  if (at(i, 'Z') || at(i, 'z')) return i + 1 == text.size();
  if (!(at(i, '+') || at(i, '-')) || !isDigits(text, i + 1, 2) || !at(i + 3, ':') ||
      !isDigits(text, i + 4, 2)) {
    return false;
  }
  // An offset such as "+02:00" takes six characters from its sign, and nothing may follow it.
  return number(text, i + 1, 2) <= 23 && number(text, i + 4, 2) <= 59 && i + 6 == text.size();
}

// Gives the problem without the member's path, so it can serve both as the check handed to present
// and as the test in dateTime, which adds the path.
std::optional<std::string> dateTimeProblem(const Value& value) {
  if (!value.is_string()) return cannotRead(value, "date-time");
  const auto& text = value.get_ref<const std::string&>();
  if (!isRfc3339DateTime(text)) return hn::quoted(text) + " is not an RFC 3339 date-time";
  return std::nullopt;
}

// The range is that of the target type: 3000000000 passes as int64 and is a problem as int32.
template <class Int>
std::optional<std::string> integerProblem(const Value& value) {
  using Limits = std::numeric_limits<Int>;
  if (integerIn(value, Limits::min(), Limits::max())) return std::nullopt;
  return cannotRead(value, sizeof(Int) == 8 ? "int64" : "int32");
}

}  // namespace

// Running out of memory while the tree is built comes back as an ordinary error, not as an
// exception.
Result<Value> parse(std::string_view body) {
  try {
    Value root;
    if (Status<> parsed = detail::parseWhole(body, root); !parsed) return std::move(parsed).error();
    return Result<Value>(std::move(root));
  } catch (const std::bad_alloc&) {
    return Error{std::string(kOutOfMemory)};
  }
}

Result<Value> parseObject(std::string_view body) {
  Result<Value> parsed = parse(body);
  if (!parsed) return parsed;
  // A top-level null counts as an object without members, so each member then reads as absent.
  if (parsed->is_null()) return Result<Value>(Value::object());
  if (!parsed->is_object()) return Error{"json: " + cannotRead(*parsed, "object")};
  return parsed;
}

// Keeps a pointer to `value`, which must outlive the reader. For null it stays unset without an
// error, and all members read as absent; any other non-object is an error from the start.
ObjectReader::ObjectReader(const Value& value, std::string path) : path_(std::move(path)) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    const std::string prefix = path_.empty() ? "json: " : "json: member \"" + path_ + "\": ";
    error_ = Error{prefix + cannotRead(value, "object")};
  }
}

ObjectReader::ObjectReader(detail::Kept& kept, std::string path)
    : ObjectReader(kept.value, std::move(path)) {
  // When the members were kept one by one, lookups go to them and not to the plain value;
  // otherwise the reader works as on any parsed value.
  if (kept.object) {
    object_ = nullptr;
    kept_ = kept.object.get();
  }
}

// In this mode present returns nothing for each member, so fields passed to the read calls stay as
// they are.
ObjectReader::ObjectReader(detail::Wanted& wanted, std::string path)
    : wanted_(&wanted), path_(std::move(path)) {}

// The entry has to be writable, because takeText and takeList move its contents out and mark it as
// taken.
detail::Kept* ObjectReader::findKept(std::string_view key) const {
  return const_cast<detail::Kept*>(kept_->find(key));
}

const Value* ObjectReader::find(std::string_view key) const {
  if (kept_ != nullptr) {
    const detail::Kept* kept = findKept(key);
    return kept == nullptr ? nullptr : &kept->value;
  }
  if (object_ == nullptr) return nullptr;
  // An exact match wins over one that differs in case: with both "ID" and "id" in the object, the
  // key "id" finds "id". Only without an exact match does the first name equal but for case count.
  const auto exact = object_->find(std::string(key));
  if (exact != object_->end()) return &*exact;
  for (const auto& [name, value] : object_->items()) {
    if (detail::equalsIgnoringCase(name, key)) return &value;
  }
  return nullptr;
}

// The common gate of the read calls. An empty result means there is nothing to store: an earlier
// failure, a noting run, an absent or null member, or a failure recorded just now. Callers
// therefore return without touching their field.
ObjectReader::Found ObjectReader::present(std::string_view key, Kind kind,
                                          const detail::OccurrenceCheck& check, bool plain) {
  if (!ok()) return {};
  if (wanted_ != nullptr) {
    detail::WantedMember& asked = wanted_->add(key, kind);
    // The check is attached only if the entry has the kind asked for now; a member wanted whole
    // gets none here.
    if (asked.kind == kind && kind != Kind::kWhole) asked.check = check;
    return {};
  }
  if (kept_ != nullptr) {
    const detail::WantedMember* noted = kept_->wanted->find(key);
    // A member noted as kWhole can be read in any way; otherwise the kind must be the one noted. A
    // mismatch is reported even when the reply lacks the member, so it does not depend on the
    // data.
    if (noted == nullptr || (noted->kind != kind && noted->kind != Kind::kWhole)) {
      fail(notNoted(key));
      return {};
    }
    detail::Kept* kept = findKept(key);
    if (kept == nullptr) return {};
    // A failure found during the earlier reading surfaces only when its member is read, so which
    // error comes first follows the order of the read calls.
    if (kept->failure) {
      fail(*kept->failure);
      return {};
    }
    // With nullLast set, a plain field still receives the value, while an optional one is treated
    // as if the member were null.
    if (kept->value.is_null() || (kept->nullLast && !plain)) return {};
    return {&kept->value, kept};
  }
  const Value* value = find(key);
  if (value == nullptr || value->is_null()) return {};
  return {value, nullptr};
}

// The type must match exactly. Numbers do not come through here: integerOf calls present itself
// and checks the range instead of the type. The same expectation goes along as a check for a
// noting run.
ObjectReader::Found ObjectReader::member(std::string_view key, Kind kind, Value::value_t expected,
                                         const char* typeName, bool plain) {
  const Found found = present(key, kind, detail::typeCheck(expected, typeName), plain);
  if (found.value == nullptr || found.value->type() == expected) return found;
  fail("json: member \"" + memberPath(key) + "\": " + cannotRead(*found.value, typeName));
  return {};
}

std::string ObjectReader::notNoted(std::string_view key) const {
  return "json: member \"" + memberPath(key) +
         "\": read in a way the reading did not ask for on an empty reply";
}

// Copies the text from a plain value and moves it out of a movable kept one. A moved text is gone,
// so a second read of the same member is an error rather than a silently wrong value.
std::optional<std::string> ObjectReader::takeText(const Found& found, std::string_view key) {
  if (found.kept == nullptr || !found.kept->movable) return found.value->get<std::string>();
  if (found.kept->taken) {
    fail("json: member \"" + memberPath(key) + "\": read twice from one reply");
    return std::nullopt;
  }
  found.kept->taken = true;
  return std::move(found.kept->value.get_ref<std::string&>());
}

detail::StreamedList* ObjectReader::takeList(detail::Kept& kept, std::string_view key) {
  if (kept.taken) {
    fail("json: member \"" + memberPath(key) + "\": read twice from one reply");
    return nullptr;
  }
  // Marked before the error is looked at, so the list counts as read even when its elements were
  // bad.
  kept.taken = true;
  if (kept.list->error) {
    fail(kept.list->error->text);
    return nullptr;
  }
  return kept.list.get();
}

void ObjectReader::fail(std::string text) {
  // Later failures are dropped, so the error reported is the first one met.
  if (!error_) error_ = Error{std::move(text)};
}

std::string ObjectReader::memberPath(std::string_view key) const {
  return detail::memberPath(path_, key);
}

std::string ObjectReader::elementPath(std::string_view key, std::size_t index) const {
  return detail::elementPath(memberPath(key), index);
}

// Carries a nested reader's failure over to this one. Its text is taken unchanged, and an error
// already held here stays.
void ObjectReader::adopt(const ObjectReader& nested) {
  if (nested.error_) fail(nested.error_->text);
}

Status<> ObjectReader::status() const {
  if (error_) return *error_;
  return Ok;
}

// An absent or null member leaves `field` at the value it had, so the caller's default survives.
void ObjectReader::text(std::string_view key, std::string& field) {
  const Found found = member(key, Kind::kScalar, Value::value_t::string, "string", true);
  if (found.value == nullptr) return;
  if (auto read = takeText(found, key)) field = std::move(*read);
}

void ObjectReader::text(std::string_view key, std::optional<std::string>& field) {
  const Found found = member(key, Kind::kScalar, Value::value_t::string, "string");
  if (found.value == nullptr) return;
  if (auto read = takeText(found, key)) field = std::move(read);
}

void ObjectReader::dateTime(std::string_view key, std::optional<std::string>& field) {
  const Found found = present(key, Kind::kScalar, dateTimeProblem);
  if (found.value == nullptr) return;
  // Checked before the text is taken, because takeText may move it out of the value.
  if (auto problem = dateTimeProblem(*found.value)) {
    fail("json: member \"" + memberPath(key) + "\": " + *problem);
    return;
  }
  if (auto read = takeText(found, key)) field = std::move(read);
}

// Shared by the integer overloads; `plain` is true for the one that fills a non-optional field.
// Once integerProblem has found nothing, the second integerIn must have a value, and the cast
// cannot lose digits because the range was that of Int.
template <class Int>
std::optional<Int> ObjectReader::integerOf(std::string_view key, bool plain) {
  const Found found = present(key, Kind::kScalar, integerProblem<Int>, plain);
  if (found.value == nullptr) return std::nullopt;
  if (auto problem = integerProblem<Int>(*found.value)) {
    fail("json: member \"" + memberPath(key) + "\": " + *problem);
    return std::nullopt;
  }
  return static_cast<Int>(
      *integerIn(*found.value, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()));
}

void ObjectReader::integer(std::string_view key, std::int64_t& field) {
  if (const auto read = integerOf<std::int64_t>(key, true)) field = *read;
}

void ObjectReader::integer(std::string_view key, std::optional<std::int64_t>& field) {
  if (const auto read = integerOf<std::int64_t>(key, false)) field = *read;
}

void ObjectReader::integer(std::string_view key, std::optional<std::int32_t>& field) {
  if (const auto read = integerOf<std::int32_t>(key, false)) field = *read;
}

void ObjectReader::boolean(std::string_view key, bool& field) {
  const Found found = member(key, Kind::kScalar, Value::value_t::boolean, "bool", true);
  if (found.value != nullptr) field = found.value->get<bool>();
}

void ObjectReader::boolean(std::string_view key, std::optional<bool>& field) {
  const Found found = member(key, Kind::kScalar, Value::value_t::boolean, "bool");
  if (found.value != nullptr) field = found.value->get<bool>();
}

// Goes through an optional to tell an absent list, which leaves `field` alone, from an empty one,
// which clears it.
void ObjectReader::texts(std::string_view key, std::vector<std::string>& field) {
  std::optional<std::vector<std::string>> read;
  texts(key, read);
  if (read) field = std::move(*read);
}

// A null element reads as an empty text or zero, as a null member leaves its field at zero.
void ObjectReader::texts(std::string_view key, std::optional<std::vector<std::string>>& field) {
  const Found found = member(key, Kind::kTexts, Value::value_t::array, "array of strings");
  if (found.value == nullptr) return;
  // The elements were already gathered into a typed list during the earlier reading, so it is
  // moved out whole; an error among them is reported by takeList.
  if (found.kept != nullptr && found.kept->list) {
    if (detail::StreamedList* list = takeList(*found.kept, key)) field = std::move(list->texts);
    return;
  }
  const Value& list = *found.value;
  // Collected aside first, so a bad element leaves `field` unchanged. ["a", null] gives "a" and an
  // empty text, while ["a", 1] fails and names the element at index 1.
  std::vector<std::string> read;
  read.reserve(list.size());
  for (std::size_t index = 0; index < list.size(); ++index) {
    const Value& element = list[index];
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
  const Found found = member(key, Kind::kIntegers, Value::value_t::array, "array of int64");
  if (found.value == nullptr) return;
  if (found.kept != nullptr && found.kept->list) {
    if (detail::StreamedList* list = takeList(*found.kept, key)) field = std::move(list->integers);
    return;
  }
  const Value& list = *found.value;
  using Limits = std::numeric_limits<std::int64_t>;
  std::vector<std::int64_t> read;
  read.reserve(list.size());
  for (std::size_t index = 0; index < list.size(); ++index) {
    const Value& element = list[index];
    // Null stands for 0 and keeps its place, so later elements do not shift; an empty optional
    // here means an element that is no int64.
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
  // Kept whole: no reply record holds a map.
  const Found found = member(key, Kind::kWhole, Value::value_t::object, "object of strings");
  if (found.value == nullptr) return;
  // As with the lists, the map is stored only after all its entries have passed; a null entry
  // becomes an empty text under its name.
  std::map<std::string, std::string> read;
  for (const auto& [name, value] : found.value->items()) {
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

// The result is dropped on purpose: the call matters for noting the member or for failing when it
// is present and no object. An absent or null member passes.
void ObjectReader::anyObject(std::string_view key) {
  member(key, Kind::kAnyObject, Value::value_t::object, "object");
}

void ObjectReader::anyObjects(std::string_view key) {
  const Found found = member(key, Kind::kAnyObjects, Value::value_t::array, "array of objects");
  if (found.value == nullptr) return;
  if (found.kept != nullptr && found.kept->list) {
    // Called for its effects alone: it reports an error found in the list and marks the list as
    // read. The elements are not handed on.
    takeList(*found.kept, key);
    return;
  }
  const Value& list = *found.value;
  for (std::size_t index = 0; index < list.size(); ++index) {
    const Value& element = list[index];
    // Null elements are accepted beside objects, as null is accepted for a single member; the
    // first element of another type ends the check.
    if (!element.is_null() && !element.is_object()) {
      fail("json: member \"" + elementPath(key, index) + "\": " + cannotRead(element, "object"));
      return;
    }
  }
}

}  // namespace hn::json
