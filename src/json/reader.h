// Typed reading of JSON replies into records. A member is found by its exact name, or else
// without regard to letter case; a missing or null member leaves the field as it was; members
// the record does not name are ignored; a value of the wrong JSON type fails the reading with a
// message that names the member and both types.
//
// A reply read by readRecord or readInto may send a member more than once, under one name or
// under names that differ in letter case only. Each reply member goes to the field asked for by
// its exact name, or else to the first field asked for by a name that equals it without regard
// to case, and every occurrence is read in turn, as a Go program reads such a reply: the last
// one wins, a null leaves a plain field as the occurrence before it left it and makes a field
// that may be absent (std::optional, a list, a nested record) absent again, a nested object sent
// twice is read into the same record, and any occurrence of the wrong type fails the reading.
//
// A reply is read with readRecord or readInto, which keep of the reply only what the record
// reads: its reading function runs once on an empty reply to learn which members it asks for,
// the parser keeps just those, and lists are read element by element as they are parsed. A
// reading function must therefore ask for the same members whatever the reply holds, read each
// string and list member once, and take a list's elements through a reading function that
// depends on nothing but the element (objects() copies it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/reply_parser.h"

namespace hn::json {

/// Parses `body` as exactly one JSON document and keeps all of it. Anything else fails with
/// "invalid JSON: " and the position of the fault (never the rejected text, which may hold a
/// secret). Numbers beyond the range of a double are kept as infinities, escaped surrogates
/// without their partner and stray bytes that are not UTF-8 as U+FFFD.
Result<Value> parse(std::string_view body);

/// Parses `body` and requires a JSON object (the generic reply object). null gives an empty
/// object; any other kind fails.
Result<Value> parseObject(std::string_view body);

namespace detail {
template <class T, class F>
class ElementReader;
}  // namespace detail

/// A nested record that is always there (null leaves it as it was) or one that may be absent
/// (null makes it absent).
enum class Nested : std::uint8_t { kOptional, kPlain };

/// Reads members of one JSON object into fields. The first failure is kept and later calls do
/// nothing; fields read before it stay filled. A copy reads the same object on its own.
class ObjectReader {
 public:
  /// `value` must be an object or null (null reads as an object without members); any other kind
  /// is kept as the failure. `path` names the object in messages ("" for the top level).
  explicit ObjectReader(const Value& value, std::string path = "");

  /// The member named `key` (exact match, else case-insensitive), or nullptr when it is missing.
  /// Of a reply read by readRecord only the members asked for are there, objects and lists as
  /// empty values of their type.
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
  bool object(std::string_view key, F&& read, Nested nested = Nested::kOptional);
  /// A list of objects, read into `field` element by element with `read(reader, element)` (a
  /// null element reads as an object without members). When the member is a list, `field` gets
  /// the elements in order, up to and including one that failed, but at most `keep` of them:
  /// the others are read and checked all the same, so a reply of a million entries costs no
  /// more than the ones a caller uses. Returns whether it was a list.
  template <class T, class F>
  bool objects(std::string_view key, std::vector<T>& field, F read,
               std::size_t keep = static_cast<std::size_t>(-1));
  template <class T, class F>
  bool objects(std::string_view key, std::optional<std::vector<T>>& field, F read);
  /// Accepts any object (or null) for a member whose contents are not read.
  void anyObject(std::string_view key);
  /// Accepts any list of objects (or null) for a member whose contents are not read.
  void anyObjects(std::string_view key);

  bool ok() const { return !error_; }
  /// No error, or the first failure.
  Status<> status() const;

 private:
  template <class Record, class F>
  friend Status<> readInto(std::string_view body, Record& record, F&& read);
  template <class T, class F>
  friend class detail::ElementReader;

  // A reader on what was kept of a reply: an object, null, or a value of another kind (fails).
  ObjectReader(detail::Kept& kept, std::string path);
  // A reader that notes in `wanted` what is asked for and reads nothing.
  ObjectReader(detail::Wanted& wanted, std::string path);

  // A member as found: its value, and what was kept of it when this reads a kept reply.
  struct Found {
    const Value* value = nullptr;
    detail::Kept* kept = nullptr;
  };

  // The member named `key` when no failure is kept and it is present and not null (for a
  // `plain` field: its last occurrence that is not null); notes the member and how each
  // occurrence is checked when this only notes. An earlier occurrence that failed the check
  // fails the reading.
  Found present(std::string_view key, detail::Kind kind, const detail::OccurrenceCheck& check,
                bool plain = false);
  // As present(), and fails (finding nothing) when its JSON type is not `expected`.
  Found member(std::string_view key, detail::Kind kind, Value::value_t expected,
               const char* typeName, bool plain = false);
  detail::Kept* findKept(std::string_view key) const;
  // The integer member `key` when it is present and fits in Int; fails when it does not.
  template <class Int>
  std::optional<Int> integerOf(std::string_view key, bool plain);
  // The string of a found member, moved out of a kept reply (once).
  std::optional<std::string> takeText(const Found& found, std::string_view key);
  // The list a kept reply read by parts, taken once; nullptr after a failure.
  detail::StreamedList* takeList(detail::Kept& kept, std::string_view key);
  template <class T, class F>
  void noteObjects(std::string_view key, const F& read, std::size_t keep);
  void fail(std::string text);
  // The failure of a member that the reading asks for in another way than it did on the empty
  // reply: a fault of the reading function.
  std::string notNoted(std::string_view key) const;
  std::string memberPath(std::string_view key) const;
  std::string elementPath(std::string_view key, std::size_t index) const;
  void adopt(const ObjectReader& nested);

  static constexpr int kMaxNotedDepth = 32;

  const Value* object_ = nullptr;       // a parsed document's object
  detail::KeptObject* kept_ = nullptr;  // a kept reply's object
  detail::Wanted* wanted_ = nullptr;    // what is asked for, when this only notes
  std::string path_;
  std::optional<Error> error_;
};

/// Reads `body`, a JSON object or null, into `record` with `read(reader, record)`, keeping of
/// the reply only what `read` asks for. Fails with the parser's or the reader's first error, or
/// kOutOfMemory; `record` may be partly filled then.
template <class Record, class F>
Status<> readInto(std::string_view body, Record& record, F&& read) {
  try {
    detail::Wanted wanted;
    {
      Record scratch{};
      ObjectReader noting(wanted, "");
      read(noting, scratch);
    }
    detail::Kept root;
    if (Status<> parsed = detail::parseWanted(body, wanted, root); !parsed) return parsed;
    ObjectReader reader(root, "");
    read(reader, record);
    return reader.status();
  } catch (const std::bad_alloc&) {
    return Error{std::string(kOutOfMemory)};
  }
}

/// Reads `body` into a new Record with `read(reader, record)`, as readInto does.
template <class Record, class F>
Result<Record> readRecord(std::string_view body, F&& read) {
  Record record;
  if (Status<> status = readInto(body, record, std::forward<F>(read)); !status) {
    return std::move(status).error();
  }
  return record;
}

namespace detail {

/// Reads each element of a list into a new T with `read(reader, element)`, up to the first that
/// fails, keeping at most `keep` of them.
template <class T, class F>
class ElementReader final : public ElementsOf<T> {
 public:
  ElementReader(F read, std::size_t keep) : read_(std::move(read)), keep_(keep) {}

  void add(Kept& element, std::string path) override {
    if (this->error_) return;
    T& item = this->items.emplace_back();
    ObjectReader reader(element, std::move(path));
    read_(reader, item);
    if (!reader.ok()) {
      this->error_ = reader.status().error();
    } else if (this->items.size() > keep_) {
      this->items.pop_back();
    }
  }

 private:
  F read_;
  std::size_t keep_;
};

}  // namespace detail

template <class F>
bool ObjectReader::object(std::string_view key, F&& read, Nested nested) {
  const bool plain = nested == Nested::kPlain;
  if (wanted_ != nullptr) {
    detail::WantedMember& asked = wanted_->add(key, detail::Kind::kObject);
    if (asked.kind != detail::Kind::kObject) return true;
    asked.check = detail::typeCheck(Value::value_t::object, "object");
    asked.plain = plain;
    if (wanted_->depth >= kMaxNotedDepth) {
      asked.kind = detail::Kind::kWhole;  // a record that holds itself: kept whole below here
      return true;
    }
    if (!asked.nested) {
      asked.nested = std::make_unique<detail::Wanted>();
      asked.nested->depth = wanted_->depth + 1;
    }
    ObjectReader noting(*asked.nested, memberPath(key));
    read(noting);
    return true;
  }
  const Found found = member(key, detail::Kind::kObject, Value::value_t::object, "object", plain);
  if (found.value == nullptr) return false;
  ObjectReader reader = found.kept != nullptr ? ObjectReader(*found.kept, memberPath(key))
                                              : ObjectReader(*found.value, memberPath(key));
  read(reader);
  adopt(reader);
  return true;
}

template <class T, class F>
void ObjectReader::noteObjects(std::string_view key, const F& read, std::size_t keep) {
  using Sink = detail::ElementReader<T, F>;
  detail::WantedMember& asked = wanted_->add(key, detail::Kind::kObjects);
  if (asked.kind != detail::Kind::kObjects) return;
  asked.check = detail::typeCheck(Value::value_t::array, "array of objects");
  if (wanted_->depth >= kMaxNotedDepth || (asked.sinkType && *asked.sinkType != typeid(Sink))) {
    asked.kind = detail::Kind::kWhole;
    return;
  }
  if (!asked.nested) {
    asked.nested = std::make_unique<detail::Wanted>();
    asked.nested->depth = wanted_->depth + 1;
    asked.sinkType = &typeid(Sink);
    asked.makeSink = [read, keep]() -> std::unique_ptr<detail::ElementSink> {
      return std::make_unique<Sink>(read, keep);
    };
  }
  T scratch{};
  ObjectReader element(*asked.nested, elementPath(key, 0));
  read(element, scratch);
}

template <class T, class F>
bool ObjectReader::objects(std::string_view key, std::vector<T>& field, F read, std::size_t keep) {
  if (wanted_ != nullptr) {
    noteObjects<T>(key, read, keep);
    return true;
  }
  const Found found =
      member(key, detail::Kind::kObjects, Value::value_t::array, "array of objects");
  if (found.value == nullptr) return false;
  if (found.kept != nullptr && found.kept->list) {
    detail::StreamedList* list = takeList(*found.kept, key);
    if (list == nullptr) return false;
    auto* elements = dynamic_cast<detail::ElementsOf<T>*>(list->sink.get());
    if (elements == nullptr) {
      fail(notNoted(key));
      return false;
    }
    field = std::move(elements->items);
    if (elements->error()) fail(elements->error()->text);
    return true;
  }
  std::vector<T> items;
  for (std::size_t index = 0; index < found.value->size() && ok(); ++index) {
    T& item = items.emplace_back();
    ObjectReader nested((*found.value)[index], elementPath(key, index));
    read(nested, item);
    adopt(nested);
    if (ok() && items.size() > keep) items.pop_back();
  }
  field = std::move(items);
  return true;
}

template <class T, class F>
bool ObjectReader::objects(std::string_view key, std::optional<std::vector<T>>& field, F read) {
  std::vector<T> items;
  if (!objects(key, items, std::move(read))) return false;
  field = std::move(items);
  return true;
}

}  // namespace hn::json
