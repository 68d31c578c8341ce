// Parsing a reply for one reading: only the members the reading asks for are kept, and lists are
// read element by element as the parser delivers them, so that a reply costs memory in proportion
// to what its record holds rather than to the size of its document. Used by json/reader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/repaired_input.h"

namespace hn::json {

using Value = nlohmann::json;

/// The text of a failed allocation while a reply is read.
inline constexpr std::string_view kOutOfMemory = "out of memory while reading the reply";

namespace detail {

/// How a reading asks for a member.
enum class Kind : std::uint8_t {
  kScalar,      // a string, number, boolean or date-time
  kObject,      // an object whose members are asked for in turn
  kAnyObject,   // an object whose contents are not read
  kTexts,       // a list of strings
  kIntegers,    // a list of integers
  kObjects,     // a list of objects, each read into a record
  kAnyObjects,  // a list of objects whose contents are not read
  kWhole,       // anything, kept whole (an object of strings, or a member asked for in two ways)
};

struct Kept;

/// Reads the elements of a list of objects into records while the list is parsed.
class ElementSink {
 public:
  ElementSink() = default;
  ElementSink(const ElementSink&) = delete;
  ElementSink& operator=(const ElementSink&) = delete;
  virtual ~ElementSink() = default;

  /// Reads one element: a kept object, null, or a value of another type (which fails).
  virtual void add(Kept& element, std::string path) = 0;
  bool failed() const { return error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }

 protected:
  std::optional<Error> error_;
};

/// The records read so far from the elements of one list.
template <class T>
class ElementsOf : public ElementSink {
 public:
  std::vector<T> items;
};

/// The members one object is asked for, found by a first reading of an empty reply.
struct Wanted;

/// What one occurrence of a member that is not null must be for the reading, or why not.
using OccurrenceCheck = std::function<std::optional<std::string>(const Value&)>;

struct WantedMember {
  std::string key;
  Kind kind = Kind::kScalar;
  // Checks each occurrence as the reading checks the one it reads (containers: their type only),
  // so that an earlier occurrence of the wrong type fails the reading too. None: not checked.
  OccurrenceCheck check;
  bool plain = false;  // kObject: a record that is always there, which null leaves as it was
  std::unique_ptr<Wanted> nested;  // kObject: the object's members; kObjects: an element's
  std::function<std::unique_ptr<ElementSink>()> makeSink;  // kObjects
  const std::type_info* sinkType = nullptr;                // kObjects: what makeSink makes
};

struct Wanted {
  std::vector<WantedMember> members;
  int depth = 0;  // of nesting below the reply's top level

  /// The member asked for as `key`, added when new. Asking for one key in two different ways
  /// keeps that member whole.
  WantedMember& add(std::string_view key, Kind kind);
  const WantedMember* find(std::string_view key) const;
  /// The member that a reply's member called `name` is read into: the one asked for as `name`,
  /// or else the first asked for as a name that equals it without regard to case; nullptr when
  /// none is.
  const WantedMember* target(std::string_view name) const;
};

struct KeptObject;

/// A list read element by element: its strings or integers, or the records of its sink, and the
/// first element that failed.
struct StreamedList {
  std::vector<std::string> texts;
  std::vector<std::int64_t> integers;
  std::unique_ptr<ElementSink> sink;
  std::optional<Error> error;
};

/// A member's value as kept for its reading. `value` is the value itself for a scalar or a
/// member kept whole; for an object or a list read member by member it is an empty value of its
/// type (an object or a list of another kind keeps only its type), and `object` or `list` holds
/// what was read.
struct Kept {
  Value value;
  std::unique_ptr<KeptObject> object;
  std::unique_ptr<StreamedList> list;
  // Read for exactly one wanted member, so its string, strings or records may be moved out.
  bool movable = false;
  bool taken = false;  // moved out already
  // The member was sent more than once: the last occurrence was null, and `value` is the last
  // one that was not (null when none was).
  bool nullLast = false;
  // The first occurrence that fails the reading ("json: member ..."), even when a later one was
  // sent in its place.
  std::optional<std::string> failure;
};

struct KeptObject {
  explicit KeptObject(const Wanted* members) : wanted(members) {}
  const Wanted* wanted;
  // One entry for each member asked for that the reply sent, under the key it was asked for:
  // every reply member that Wanted::target sends there, in turn (the last one is read).
  std::vector<std::pair<std::string, Kept>> members;

  /// The entry for the wanted member `key`, added when new.
  Kept& member(std::string_view key);
  const Kept* find(std::string_view key) const;
};

/// Parses `body` as one JSON document into `root`, keeping what `wanted` asks for of the
/// top-level object. Fails with "invalid JSON: " and the position of the fault. Strings and
/// numbers of at least `longToken` bytes are taken from the body rather than from the parser
/// (tests set it low to read every one so).
Status<> parseWanted(std::string_view body, const Wanted& wanted, Kept& root,
                     std::size_t longToken = kLongToken);

/// Parses `body` as one JSON document into a whole value.
Status<> parseWhole(std::string_view body, Value& root, std::size_t longToken = kLongToken);

/// "cannot read <JSON type> into <type>", with a number's value.
std::string cannotRead(const Value& value, std::string_view fieldType);

/// The integer in `value` when it is a JSON number without fraction or exponent in [min, max].
std::optional<std::int64_t> integerIn(const Value& value, std::int64_t min, std::int64_t max);

/// The check of an occurrence whose JSON type must be `expected`.
OccurrenceCheck typeCheck(Value::value_t expected, const char* typeName);

/// Equality without regard to ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// `path` joined with `key` ("a.b", or `key` alone at the top level).
std::string memberPath(std::string_view path, std::string_view key);
/// The path of element `index` of the list at `path`.
std::string elementPath(std::string_view path, std::size_t index);

}  // namespace detail
}  // namespace hn::json
