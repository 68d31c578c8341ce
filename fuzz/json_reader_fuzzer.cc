// The JSON reader behind every reply decoder: parsing any bytes, reading every member of the
// document with every kind of field against an oracle built from the member's JSON type, and
// reading the reply as records do (only what is asked for kept, lists read while parsed) against
// the reading of the whole document.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/text.h"
#include "check.h"
#include "json/reader.h"

namespace {

using hn::json::ObjectReader;
using hn::json::Value;

constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxMembers = 16;

bool absent(const Value* value) {
  return value == nullptr || value->is_null();
}

// The integer a JSON number stands for when its text has no fraction or exponent and it fits.
template <class Int>
std::optional<Int> integerOf(const Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string text = value.dump();
  Int number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

template <class Element>
std::optional<std::vector<Element>> listOf(
    const Value& value, const std::function<std::optional<Element>(const Value&)>& element) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Element> out;
  for (const Value& item : value) {
    if (item.is_null()) {
      out.emplace_back();
    } else if (auto read = element(item)) {
      out.push_back(*read);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> stringOf(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Reads `key` into a field that starts as `sentinel` and checks the outcome: a missing or null
// member leaves the field alone; a member `expected` accepts fills it with what `expected` gives;
// any other member fails the reader, names the member, leaves the field alone and makes every
// later read a no-op.
template <class Field>
void checkRead(const Value& object, const std::string& key, const Field& sentinel,
               const std::function<void(ObjectReader&, Field&)>& read,
               const std::function<std::optional<Field>(const Value&)>& expected) {
  ObjectReader reader(object, "top");
  const Value* found = reader.find(key);
  Field field = sentinel;
  read(reader, field);
  if (absent(found)) {
    HN_FUZZ_CHECK(reader.ok() && field == sentinel);
    return;
  }
  if (const std::optional<Field> want = expected(*found)) {
    HN_FUZZ_CHECK(reader.ok() && field == *want);
    return;
  }
  HN_FUZZ_CHECK(!reader.ok() && field == sentinel);
  const auto status = reader.status();
  HN_FUZZ_CHECK(!status.ok() &&
                status.error().text.find("member \"top." + key) != std::string::npos);
  Field again = sentinel;
  read(reader, again);
  HN_FUZZ_CHECK(again == sentinel && reader.status().error() == status.error());
}

void checkMember(const Value& object, const std::string& key, int depth);

void checkScalarReads(const Value& object, const std::string& key) {
  using Text = std::optional<std::string>;
  checkRead<std::string>(
      object, key, "\x01unset", [&](ObjectReader& r, std::string& f) { r.text(key, f); }, stringOf);
  checkRead<Text>(
      object, key, std::nullopt, [&](ObjectReader& r, Text& f) { r.text(key, f); },
      [](const Value& v) -> std::optional<Text> {
        if (!v.is_string()) return std::nullopt;
        return Text(v.get<std::string>());
      });
  checkRead<std::int64_t>(
      object, key, -7, [&](ObjectReader& r, std::int64_t& f) { r.integer(key, f); },
      integerOf<std::int64_t>);
  checkRead<std::optional<std::int32_t>>(
      object, key, std::nullopt,
      [&](ObjectReader& r, std::optional<std::int32_t>& f) { r.integer(key, f); },
      [](const Value& v) -> std::optional<std::optional<std::int32_t>> {
        if (auto n = integerOf<std::int32_t>(v)) return std::optional<std::int32_t>(*n);
        return std::nullopt;
      });
  checkRead<bool>(
      object, key, false, [&](ObjectReader& r, bool& f) { r.boolean(key, f); },
      [](const Value& v) -> std::optional<bool> {
        if (!v.is_boolean()) return std::nullopt;
        return v.get<bool>();
      });
}

void checkListReads(const Value& object, const std::string& key) {
  using Texts = std::vector<std::string>;
  using Integers = std::optional<std::vector<std::int64_t>>;
  using TextMap = std::optional<std::map<std::string, std::string>>;
  checkRead<Texts>(
      object, key, Texts{"\x01unset"}, [&](ObjectReader& r, Texts& f) { r.texts(key, f); },
      [](const Value& v) { return listOf<std::string>(v, stringOf); });
  checkRead<Integers>(
      object, key, std::nullopt, [&](ObjectReader& r, Integers& f) { r.integers(key, f); },
      [](const Value& v) -> std::optional<Integers> {
        if (auto list = listOf<std::int64_t>(v, integerOf<std::int64_t>)) return Integers(*list);
        return std::nullopt;
      });
  checkRead<TextMap>(
      object, key, std::nullopt, [&](ObjectReader& r, TextMap& f) { r.textMap(key, f); },
      [](const Value& v) -> std::optional<TextMap> {
        if (!v.is_object()) return std::nullopt;
        std::map<std::string, std::string> out;
        for (const auto& [name, item] : v.items()) {
          if (!item.is_null() && !item.is_string()) return std::nullopt;
          out[name] = item.is_null() ? "" : item.get<std::string>();
        }
        return TextMap(out);
      });
}

// A date-time is a string; which strings pass is the reader's call, but one that passes is kept
// as it was and one that fails says why.
void checkDateTime(const Value& object, const std::string& key) {
  ObjectReader reader(object);
  const Value* found = reader.find(key);
  std::optional<std::string> field;
  reader.dateTime(key, field);
  if (absent(found)) {
    HN_FUZZ_CHECK(reader.ok() && !field);
  } else if (reader.ok()) {
    HN_FUZZ_CHECK(found->is_string() && field == found->get<std::string>());
    HN_FUZZ_CHECK(field->size() >= 20 && (*field)[4] == '-' && (*field)[13] == ':');
  } else {
    HN_FUZZ_CHECK(!field);
  }
}

// Nested objects and lists of objects: each element gets its own reader, whose first failure
// becomes the parent's; elements are walked like the top level.
void checkNested(const Value& object, const std::string& key, int depth) {
  ObjectReader reader(object);
  const Value* found = reader.find(key);
  const bool called = reader.object(key, [](ObjectReader&) {});
  HN_FUZZ_CHECK(called == (!absent(found) && found->is_object()));
  HN_FUZZ_CHECK(reader.ok() == (absent(found) || found->is_object()));

  ObjectReader listReader(object);
  std::vector<int> items;
  listReader.objects(key, items, [](ObjectReader&, int&) {});
  const std::size_t elements = items.size();
  bool allObjects = absent(found) || found->is_array();
  std::size_t firstBad = 0;
  if (!absent(found) && found->is_array()) {
    for (; firstBad < found->size(); ++firstBad) {
      const Value& item = (*found)[firstBad];
      if (!item.is_null() && !item.is_object()) break;
    }
    allObjects = firstBad == found->size();
    // Elements after the first bad one are not read.
    HN_FUZZ_CHECK(elements == std::min(found->size(), firstBad + 1));
  }
  HN_FUZZ_CHECK(listReader.ok() == allObjects);

  ObjectReader anyReader(object);
  anyReader.anyObjects(key);
  HN_FUZZ_CHECK(anyReader.ok() == allObjects);

  if (depth < kMaxDepth && !absent(found)) {
    if (found->is_object()) {
      std::size_t count = 0;
      for (const auto& [name, item] : found->items()) {
        if (++count > kMaxMembers) break;
        checkMember(*found, name, depth + 1);
      }
    } else if (found->is_array() && !found->empty() && (*found)[0].is_object()) {
      const Value& first = (*found)[0];
      std::size_t count = 0;
      for (const auto& [name, item] : first.items()) {
        if (++count > kMaxMembers) break;
        checkMember(first, name, depth + 1);
      }
    }
  }
}

void checkMember(const Value& object, const std::string& key, int depth) {
  // Exact names win; otherwise the letter case of the asked name does not matter.
  ObjectReader reader(object);
  HN_FUZZ_CHECK(reader.find(key) == &object.at(key));
  const std::string lower = hn::asciiLower(key);
  const Value* folded = reader.find(lower);
  HN_FUZZ_CHECK(folded != nullptr);
  if (object.contains(lower)) HN_FUZZ_CHECK(folded == &object.at(lower));

  checkScalarReads(object, key);
  checkListReads(object, key);
  checkDateTime(object, key);
  checkNested(object, key, depth);
}

// A reading of a document: which members to ask for, and how, at every level.
struct Ask {
  std::string key;
  unsigned kind;
};
using Asks = std::shared_ptr<const std::vector<Ask>>;
using Log = std::vector<std::string>;

constexpr int kMaxReadDepth = 3;
constexpr unsigned kKinds = 13;

template <class T>
std::string shown(const std::optional<T>& field) {
  if (!field) return "<none>";
  if constexpr (std::is_same_v<T, std::string>) {
    return "\"" + *field + "\"";
  } else {
    return std::to_string(*field);
  }
}

std::string shown(const std::vector<std::string>& list) {
  std::string out = "[";
  for (const std::string& item : list) out += "\"" + item + "\",";
  return out + "]";
}

// Reads every member of `asks`, each with a copy of `reader` so that one failure does not hide
// the others, and logs each field as it is afterwards.
void readAsked(const ObjectReader& object, Log& log, const Asks& asks, int depth) {
  for (const Ask& ask : *asks) {
    const std::string& key = ask.key;
    ObjectReader reader = object;
    switch (ask.kind % kKinds) {
      case 0: {
        std::optional<std::string> field;
        reader.text(key, field);
        log.push_back(shown(field));
        break;
      }
      case 1: {
        std::string field = "unset";
        reader.text(key, field);
        log.push_back(field);
        break;
      }
      case 2: {
        std::optional<std::int64_t> field;
        reader.integer(key, field);
        log.push_back(shown(field));
        break;
      }
      case 3: {
        std::optional<std::int32_t> field;
        reader.integer(key, field);
        log.push_back(shown(field));
        break;
      }
      case 4: {
        std::optional<bool> field;
        reader.boolean(key, field);
        log.push_back(shown(field));
        break;
      }
      case 5: {
        std::optional<std::string> field;
        reader.dateTime(key, field);
        log.push_back(shown(field));
        break;
      }
      case 6: {
        std::vector<std::string> field = {"unset"};
        reader.texts(key, field);
        log.push_back(shown(field));
        break;
      }
      case 7: {
        std::optional<std::vector<std::int64_t>> field;
        reader.integers(key, field);
        std::string line = field ? "[" : "<none>";
        if (field) {
          for (const std::int64_t number : *field) line += std::to_string(number) + ",";
        }
        log.push_back(line);
        break;
      }
      case 8: {
        std::optional<std::map<std::string, std::string>> field;
        reader.textMap(key, field);
        std::string line = field ? "{" : "<none>";
        if (field) {
          for (const auto& [name, value] : *field)
            line.append(name).append("=").append(value) += ',';
        }
        log.push_back(line);
        break;
      }
      case 9: {
        const bool called = reader.object(key, [&](ObjectReader& nested) {
          if (depth < kMaxReadDepth) readAsked(nested, log, asks, depth + 1);
        });
        log.push_back(called ? "object" : "no object");
        break;
      }
      case 10: {
        std::vector<Log> elements = {{"unset"}};
        const bool list =
            reader.objects(key, elements, [asks, depth](ObjectReader& element, Log& read) {
              if (depth < kMaxReadDepth) readAsked(element, read, asks, depth + 1);
            });
        log.push_back(list ? "list" : "no list");
        for (const Log& element : elements) {
          log.emplace_back("element");
          log.insert(log.end(), element.begin(), element.end());
        }
        break;
      }
      case 11:
        reader.anyObject(key);
        break;
      default:
        reader.anyObjects(key);
        break;
    }
    log.push_back(reader.ok() ? "ok" : reader.status().error().text);
  }
}

// Member names of the document down to some depth, each as it is or in lower case, and no two
// that differ in letter case only: a reading asks for each field by one name.
void collectNames(const Value& value, std::vector<std::string>& names, int depth) {
  if (depth > kMaxReadDepth || names.size() >= kMaxMembers) return;
  if (value.is_array()) {
    for (const Value& element : value) {
      collectNames(element, names, depth + 1);
      if (names.size() >= kMaxMembers) return;
    }
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) {
    const std::string candidate =
        std::hash<std::string>()(name) % 2 == 0 ? name : hn::asciiLower(name);
    const bool asked = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
      return hn::json::detail::equalsIgnoringCase(other, candidate);
    });
    if (names.size() < kMaxMembers && !asked) names.push_back(candidate);
    collectNames(member, names, depth + 1);
  }
}

// The members of the top-level object in the order sent, repeated names included (scalars with
// their value, containers as empty ones), and how many member names the document sends in all.
class Members : public nlohmann::json_sax<Value> {
 public:
  std::vector<std::pair<std::string, Value>> top;
  std::size_t keys = 0;

  bool null() override { return scalar(Value()); }
  bool boolean(bool value) override { return scalar(Value(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Value(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Value(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Value(value)); }
  bool string(string_t& value) override { return scalar(Value(value)); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    ++keys;
    if (depth_ == 1) top.emplace_back(name, Value());
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool scalar(Value value) {
    if (depth_ == 1 && !top.empty()) top.back().second = std::move(value);
    return true;
  }
  bool open(Value empty) {
    scalar(std::move(empty));
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
};

// The member names that the parsed document keeps (a name sent twice in one object only once),
// and whether one of its objects holds two names that differ in letter case only.
std::size_t keptNames(const Value& value, bool& folded) {
  std::size_t count = 0;
  if (value.is_object()) {
    std::vector<std::string> lower;
    for (const auto& [name, member] : value.items()) {
      lower.push_back(hn::asciiLower(name));
      count += 1 + keptNames(member, folded);
    }
    std::sort(lower.begin(), lower.end());
    folded = folded || std::adjacent_find(lower.begin(), lower.end()) != lower.end();
  } else if (value.is_array()) {
    for (const Value& element : value) count += keptNames(element, folded);
  }
  return count;
}

// A reply that sends a name more than once, or names that differ in letter case only, is read
// as a Go program reads it: each top-level
// member goes to the field asked for by its exact name, or else to the first asked for by a
// name that equals it without regard to case; the last string wins, null leaves the field,
// and any occurrence of another type fails the reading.
void checkRepeatedMembers(std::string_view body, const Members& members,
                          const std::vector<std::string>& names) {
  Log fromReply;
  const auto status = hn::json::readInto(body, fromReply, [&](ObjectReader& reader, Log& log) {
    for (const std::string& name : names) {
      std::string field = "unset";
      reader.text(name, field);
      log.push_back(field);
    }
  });
  Log expected;
  std::string failedAt;
  for (const std::string& name : names) {
    std::string field = "unset";
    for (const auto& member : members.top) {
      const std::string& key = member.first;
      const Value& value = member.second;
      if (!failedAt.empty()) break;
      const auto exact = std::find(names.begin(), names.end(), key);
      const auto target =
          exact != names.end()
              ? exact
              : std::find_if(names.begin(), names.end(), [&](const std::string& asked) {
                  return hn::json::detail::equalsIgnoringCase(asked, key);
                });
      if (target == names.end() || *target != name || value.is_null()) continue;
      if (value.is_string()) {
        field = value.get<std::string>();
      } else {
        failedAt = name;
        field = "unset";
      }
    }
    expected.push_back(failedAt.empty() || failedAt == name ? field : "unset");
  }
  HN_FUZZ_CHECK(fromReply == expected);
  HN_FUZZ_CHECK(failedAt.empty()
                    ? status.ok()
                    : !status.ok() && status.error().text.starts_with("json: member \"" + failedAt +
                                                                      "\": cannot read "));
}

// The reply reader (only what is asked for kept, lists read while parsed) must read exactly
// what the reader of the whole document reads, errors included, where the whole document is
// the reply (no name sent twice).
void checkReplyReader(std::string_view body, const Value& document) {
  std::vector<std::string> names;
  collectNames(document, names, 0);
  // A name sent twice shows as fewer names kept than sent. The names are counted as the reply
  // reader parses the body, what nlohmann refuses repaired first; the repaired strings are
  // stand-ins, so such a body's members are not compared with what Go would read.
  Members members;
  const auto repairs = hn::json::detail::findRepairs(body, std::string_view::npos);
  Value::sax_parse(hn::json::detail::RepairedIterator(body, repairs.repairs, 0),
                   hn::json::detail::RepairedIterator(body, repairs.repairs, body.size()),
                   &members);
  bool folded = false;
  if (keptNames(document, folded) != members.keys || folded) {
    if (repairs.repairs.empty()) checkRepeatedMembers(body, members, names);
    return;
  }
  auto asks = std::make_shared<std::vector<Ask>>();
  for (const std::string& name : names) {
    asks->push_back({name, static_cast<unsigned>(std::hash<std::string>()(name) + body.size())});
  }
  const Asks asked = asks;

  Log fromDocument;
  ObjectReader reader(document);
  readAsked(reader, fromDocument, asked, 0);
  fromDocument.push_back(reader.ok() ? "<ok>" : reader.status().error().text);

  Log fromReply;
  const auto status = hn::json::readInto(body, fromReply, [&](ObjectReader& replyReader, Log& log) {
    readAsked(replyReader, log, asked, 0);
  });
  fromReply.push_back(status.ok() ? "<ok>" : status.error().text);
  HN_FUZZ_CHECK(fromReply == fromDocument);
}

}  // namespace

// With every string and number taken from the body rather than from nlohmann's parser, a
// document reads exactly as nlohmann reads it; what nlohmann refuses is accepted only thanks to
// a repair (a stray byte, a lone surrogate escape, a number beyond the double range).
void checkTokensFromTheBody(std::string_view body) {
  // nlohmann takes a NUL byte for the end of the input; the reader refuses it.
  if (body.find('\0') != std::string_view::npos) return;
  Value ours;
  const auto read = hn::json::detail::parseWhole(body, ours, 1);
  const Value theirs = Value::parse(body.begin(), body.end(), nullptr, false);
  if (!theirs.is_discarded()) {
    HN_FUZZ_CHECK(read.ok() && ours.dump() == theirs.dump());
  } else if (read.ok()) {
    const auto repairs = hn::json::detail::findRepairs(body, std::string_view::npos);
    HN_FUZZ_CHECK(!repairs.repairs.empty());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  checkTokensFromTheBody(body);
  const auto parsed = hn::json::parse(body);
  const auto object = hn::json::parseObject(body);
  if (!parsed) {
    // Parse messages never echo the input: it may hold a secret.
    HN_FUZZ_CHECK(parsed.error().text.find("last read") == std::string::npos);
    HN_FUZZ_CHECK(!object.ok() && object.error() == parsed.error());
    Log nothing;
    const auto read = hn::json::readInto(body, nothing, [](ObjectReader&, Log&) {});
    HN_FUZZ_CHECK(!read.ok() && read.error() == parsed.error());
    return 0;
  }
  // Bytes after the document are not JSON, a NUL byte included.
  HN_FUZZ_CHECK(body.find('\0') == std::string_view::npos);
  HN_FUZZ_CHECK(object.ok() == (parsed->is_object() || parsed->is_null()));
  if (!object) return 0;
  checkReplyReader(body, *object);

  const ObjectReader top(*object);
  HN_FUZZ_CHECK(top.ok() && top.find("") == (object->contains("") ? &object->at("") : nullptr));
  std::size_t count = 0;
  for (const auto& [name, item] : object->items()) {
    if (++count > kMaxMembers) break;
    checkMember(*object, name, 0);
  }
  // A top-level value that is not an object fails a reader at once.
  const ObjectReader onArray(Value::array());
  HN_FUZZ_CHECK(!onArray.ok());
  return 0;
}
