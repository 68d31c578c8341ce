#include "json/reply_parser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include "json/repaired_input.h"

namespace hn::json::detail {
namespace {

// nlohmann's parse messages end with the text of the token it stopped in ("; last read: '...'"),
// which may be a piece of a secret; only its position and the kind of fault are kept.
std::string describeParseFailure(const std::exception& failure) {
  std::string text = failure.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  // A number beyond the double range where the document is not JSON anyway.
  if (text.starts_with("number overflow parsing '")) return "number overflow";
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

// A parse message with its line and column counted in the body rather than in what the parser
// got, which may be shorter or longer.
std::string placedInBody(const std::string& message, std::string_view body,
                         const std::vector<Repair>& repairs, std::size_t position) {
  constexpr std::string_view kAtLine = "parse error at line ";
  const std::size_t end = message.find(": ");
  if (repairs.empty() || !message.starts_with(kAtLine) || end == std::string::npos) return message;
  const std::size_t offset = bodyOffset(repairs, position);
  const std::string_view read = body.substr(0, std::min(offset, body.size()));
  const std::size_t lineStart =
      read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
  const auto lines = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  return std::string(kAtLine) + std::to_string(lines + 1) + ", column " +
         std::to_string(offset - lineStart) + message.substr(end);
}

bool isList(Kind kind) {
  return kind == Kind::kTexts || kind == Kind::kIntegers || kind == Kind::kObjects ||
         kind == Kind::kAnyObjects;
}

// A value kept only for its type and, for a number or a boolean, its value: a string that no
// field receives is not worth its bytes.
Value typeOnly(Value&& value) {
  if (value.is_string()) return Value::string_t();
  return std::move(value);
}

Value emptyContainer(bool object) {
  return object ? Value::object() : Value::array();
}

// The members of an object a reading asks for, while the object is parsed.
struct ObjectFrame {
  ObjectFrame(KeptObject* kept, std::string at) : object(kept), path(std::move(at)) {}

  KeptObject* object;
  std::string path;
  Kept* pending = nullptr;                  // where the value after the last key goes; none: skip
  const WantedMember* pendingAs = nullptr;  // how it is read; none: kept whole
  std::unique_ptr<Kept> element;            // for an element of a list of objects: the element
  ElementSink* sink = nullptr;              // ... and the list's sink
};

// A list a reading asks for, read element by element.
struct ListFrame {
  StreamedList* list;
  const WantedMember* wanted;
  std::string path;
  std::size_t index = 0;
};

// A value kept whole, and its containers that are still open.
struct WholeFrame {
  std::vector<Value*> open;
  std::string key;  // the last key, when the innermost open container is an object
};

// A value nobody reads: only its nesting is followed.
struct SkipFrame {
  std::size_t depth = 1;
};

using Frame = std::variant<ObjectFrame, ListFrame, WholeFrame, SkipFrame>;

// The SAX handler: places each parsed value where the reading wants it, or drops it.
class Builder {
 public:
  Builder(const Wanted* wanted, Kept* root, Value* whole, const Repairs& repairs)
      : wanted_(wanted), root_(root), whole_(whole), repairs_(repairs) {}

  const std::string& failure() const { return failure_; }
  std::size_t failurePosition() const { return failurePosition_; }

  bool null() { return scalar(Value(nullptr)); }
  bool boolean(bool value) { return scalar(Value(value)); }
  bool number_integer(Value::number_integer_t value) { return number(Value(value)); }
  bool number_unsigned(Value::number_unsigned_t value) { return number(Value(value)); }
  bool number_float(Value::number_float_t value, const Value::string_t& /*text*/) {
    return number(Value(value));
  }
  bool string(Value::string_t& value);
  bool binary(Value::binary_t& /*value*/) { return true; }  // not in JSON text
  bool start_object(std::size_t /*size*/) { return start(true); }
  bool start_array(std::size_t /*size*/) { return start(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(Value::string_t& name);
  bool parse_error(std::size_t position, const std::string& /*token*/,
                   const nlohmann::detail::exception& failure) {
    failure_ = describeParseFailure(failure);
    failurePosition_ = position;
    return false;
  }

 private:
  bool number(Value value);
  bool scalar(Value value);
  // The string the parser got empty in place of the current one, if it did.
  const ReplacedString* replacedString();
  // Whether the string value the parser delivers next goes into a field (or a whole value).
  bool wantsText() const;
  bool start(bool object);
  bool end();

  // Notes one more occurrence of a wanted member that is not null: whether it, or a list sent
  // before it, fails the reading.
  void occurrence(Kept& kept, const WantedMember* as, const Value& value,
                  const std::string& parentPath);
  void placeMember(Kept& kept, const WantedMember* as, Value&& value,
                   const std::string& parentPath);
  void startMember(Kept& kept, const WantedMember* as, bool object, const std::string& parentPath);
  void element(ListFrame& frame, Value&& value);
  void startElement(ListFrame& frame, bool object);
  void failElement(ListFrame& frame, std::size_t index, const Value& value,
                   std::string_view fieldType);
  void startWhole(Value& target, bool object);
  void keep(ObjectFrame& frame, const Value::string_t& name);

  const Wanted* wanted_;  // null when the whole document is kept
  Kept* root_;
  Value* whole_;
  const Repairs& repairs_;
  std::size_t numbers_ = 0;  // numbers and strings delivered so far
  std::size_t strings_ = 0;
  std::size_t nextNumber_ = 0;  // the next of repairs_.numbers and repairs_.strings
  std::size_t nextString_ = 0;
  std::vector<Frame> frames_;
  std::string failure_;
  std::size_t failurePosition_ = 0;  // bytes the parser had read
};

bool Builder::number(Value value) {
  const auto& replaced = repairs_.numbers;
  if (nextNumber_ < replaced.size() && replaced[nextNumber_].ordinal == numbers_) {
    value = Value(replaced[nextNumber_++].value);
  }
  ++numbers_;
  return scalar(std::move(value));
}

const ReplacedString* Builder::replacedString() {
  const auto& replaced = repairs_.strings;
  const ReplacedString* found = nullptr;
  if (nextString_ < replaced.size() && replaced[nextString_].ordinal == strings_) {
    found = &replaced[nextString_++];
  }
  ++strings_;
  return found;
}

bool Builder::wantsText() const {
  if (frames_.empty()) return wanted_ == nullptr;
  const Frame& top = frames_.back();
  if (const auto* object = std::get_if<ObjectFrame>(&top)) {
    return object->pending != nullptr &&
           (object->pendingAs == nullptr || object->pendingAs->kind == Kind::kScalar);
  }
  if (const auto* list = std::get_if<ListFrame>(&top)) {
    return list->wanted->kind == Kind::kTexts && !list->list->error;
  }
  return std::holds_alternative<WholeFrame>(top);
}

bool Builder::string(Value::string_t& value) {
  if (const ReplacedString* replaced = replacedString()) {
    return scalar(wantsText() ? Value(decodeString(replaced->raw)) : Value(Value::string_t()));
  }
  return scalar(Value(std::move(value)));
}

bool Builder::scalar(Value value) {
  if (frames_.empty()) {
    if (wanted_ == nullptr) {
      *whole_ = std::move(value);
    } else {
      root_->value = typeOnly(std::move(value));
    }
    return true;
  }
  Frame& top = frames_.back();
  if (auto* object = std::get_if<ObjectFrame>(&top)) {
    if (object->pending != nullptr) {
      placeMember(*object->pending, object->pendingAs, std::move(value), object->path);
    }
    object->pending = nullptr;
  } else if (auto* list = std::get_if<ListFrame>(&top)) {
    element(*list, std::move(value));
  } else if (auto* whole = std::get_if<WholeFrame>(&top)) {
    Value& container = *whole->open.back();
    if (container.is_object()) {
      container[whole->key] = std::move(value);
    } else {
      container.push_back(std::move(value));
    }
  }
  return true;
}

bool Builder::start(bool object) {
  if (frames_.empty()) {
    if (wanted_ == nullptr) {
      startWhole(*whole_, object);
    } else if (object) {
      root_->value = Value::object();
      root_->object = std::make_unique<KeptObject>(wanted_);
      frames_.emplace_back(ObjectFrame(root_->object.get(), ""));
    } else {
      root_->value = Value::array();
      frames_.emplace_back(SkipFrame{});
    }
    return true;
  }
  Frame& top = frames_.back();
  if (auto* frame = std::get_if<ObjectFrame>(&top)) {
    Kept* pending = std::exchange(frame->pending, nullptr);
    if (pending == nullptr) {
      frames_.emplace_back(SkipFrame{});
    } else {
      // May add a frame, so `frame` is not used after this.
      startMember(*pending, frame->pendingAs, object, std::string(frame->path));
    }
  } else if (auto* list = std::get_if<ListFrame>(&top)) {
    startElement(*list, object);
  } else if (auto* whole = std::get_if<WholeFrame>(&top)) {
    Value& container = *whole->open.back();
    Value* child = nullptr;
    if (container.is_object()) {
      child = &(container[whole->key] = emptyContainer(object));
    } else {
      container.push_back(emptyContainer(object));
      child = &container.back();
    }
    whole->open.push_back(child);
  } else {
    ++std::get<SkipFrame>(top).depth;
  }
  return true;
}

bool Builder::end() {
  Frame& top = frames_.back();
  if (auto* skip = std::get_if<SkipFrame>(&top)) {
    if (--skip->depth == 0) frames_.pop_back();
  } else if (auto* whole = std::get_if<WholeFrame>(&top)) {
    whole->open.pop_back();
    if (whole->open.empty()) frames_.pop_back();
  } else if (auto* object = std::get_if<ObjectFrame>(&top)) {
    if (object->sink != nullptr) {
      const std::unique_ptr<Kept> element = std::move(object->element);
      ElementSink* sink = object->sink;
      std::string path = std::move(object->path);
      frames_.pop_back();
      sink->add(*element, std::move(path));
    } else {
      frames_.pop_back();
    }
  } else {
    frames_.pop_back();
  }
  return true;
}

bool Builder::key(Value::string_t& name) {
  Frame& top = frames_.back();
  if (const ReplacedString* replaced = replacedString()) {
    if (!std::holds_alternative<SkipFrame>(top)) name = decodeString(replaced->raw);
  }
  if (auto* object = std::get_if<ObjectFrame>(&top)) {
    keep(*object, name);
  } else if (auto* whole = std::get_if<WholeFrame>(&top)) {
    whole->key = std::move(name);
  }
  return true;
}

// Sends the value after the key `name` to the wanted member that a field lookup would give the
// key: the member of that exact name, or else the first one that equals it without regard to
// case. Every occurrence of a name goes to the same member, so the last one is what is read.
void Builder::keep(ObjectFrame& frame, const Value::string_t& name) {
  frame.pending = nullptr;
  const WantedMember* as = frame.object->wanted->target(name);
  if (as == nullptr) return;
  frame.pending = &frame.object->member(as->key);
  frame.pendingAs = as->kind == Kind::kWhole ? nullptr : as;
  frame.pending->movable = frame.pendingAs != nullptr;
}

void Builder::occurrence(Kept& kept, const WantedMember* as, const Value& value,
                         const std::string& parentPath) {
  if (kept.list && !kept.failure) {
    // A list sent before this one fails the reading as this one would.
    if (kept.list->error) {
      kept.failure = kept.list->error->text;
    } else if (kept.list->sink && kept.list->sink->failed()) {
      kept.failure = kept.list->sink->error()->text;
    }
  }
  kept.nullLast = false;
  if (as == nullptr || !as->check || kept.failure) return;
  if (auto problem = as->check(value)) {
    kept.failure = "json: member \"" + memberPath(parentPath, as->key) + "\": " + *problem;
  }
}

void Builder::placeMember(Kept& kept, const WantedMember* as, Value&& value,
                          const std::string& parentPath) {
  // null leaves what an earlier occurrence sent; the reading decides what it means for its field.
  if (value.is_null()) {
    kept.nullLast = true;
    return;
  }
  occurrence(kept, as, value, parentPath);
  kept.value =
      as == nullptr || as->kind == Kind::kScalar ? std::move(value) : typeOnly(std::move(value));
}

void Builder::startMember(Kept& kept, const WantedMember* as, bool object,
                          const std::string& parentPath) {
  if (as == nullptr) {
    kept.nullLast = false;
    startWhole(kept.value, object);
    return;
  }
  const bool afterNull = kept.nullLast;
  occurrence(kept, as, emptyContainer(object), parentPath);
  kept.value = emptyContainer(object);
  if (object && as->kind == Kind::kObject) {
    // An object sent again adds to the first, as it is read into the same record; after a null
    // a record that may be absent starts afresh.
    if (!kept.object || (afterNull && !as->plain)) {
      kept.object = std::make_unique<KeptObject>(as->nested.get());
    }
    frames_.emplace_back(ObjectFrame(kept.object.get(), memberPath(parentPath, as->key)));
  } else if (!object && isList(as->kind)) {
    kept.list = std::make_unique<StreamedList>();
    if (as->kind == Kind::kObjects) kept.list->sink = as->makeSink();
    frames_.emplace_back(ListFrame{kept.list.get(), as, memberPath(parentPath, as->key)});
  } else {
    frames_.emplace_back(SkipFrame{});
  }
}

void Builder::startWhole(Value& target, bool object) {
  target = emptyContainer(object);
  frames_.emplace_back(WholeFrame{{&target}, {}});
}

void Builder::failElement(ListFrame& frame, std::size_t index, const Value& value,
                          std::string_view fieldType) {
  frame.list->error = Error{"json: member \"" + elementPath(frame.path, index) +
                            "\": " + cannotRead(value, fieldType)};
  std::vector<std::string>().swap(frame.list->texts);
  std::vector<std::int64_t>().swap(frame.list->integers);
}

// A null element reads as an empty text or zero, as a null member leaves its field at zero.
void Builder::element(ListFrame& frame, Value&& value) {
  StreamedList& list = *frame.list;
  const std::size_t index = frame.index++;
  if (list.error) return;
  using Limits = std::numeric_limits<std::int64_t>;
  switch (frame.wanted->kind) {
    case Kind::kTexts:
      if (value.is_string()) {
        list.texts.push_back(std::move(value.get_ref<std::string&>()));
      } else if (value.is_null()) {
        list.texts.emplace_back();
      } else {
        failElement(frame, index, value, "string");
      }
      break;
    case Kind::kIntegers:
      if (value.is_null()) {
        list.integers.push_back(0);
      } else if (const auto number = integerIn(value, Limits::min(), Limits::max())) {
        list.integers.push_back(*number);
      } else {
        failElement(frame, index, value, "int64");
      }
      break;
    case Kind::kAnyObjects:
      if (!value.is_null()) failElement(frame, index, value, "object");
      break;
    default:  // Kind::kObjects
      if (!list.sink->failed()) {
        Kept kept;
        kept.value = typeOnly(std::move(value));
        list.sink->add(kept, elementPath(frame.path, index));
      }
      break;
  }
}

void Builder::startElement(ListFrame& frame, bool object) {
  StreamedList& list = *frame.list;
  const std::size_t index = frame.index++;
  const bool failed = list.error.has_value() || (list.sink && list.sink->failed());
  switch (failed ? Kind::kWhole : frame.wanted->kind) {
    case Kind::kObjects:
      if (object) {
        auto element = std::make_unique<Kept>();
        element->value = Value::object();
        element->object = std::make_unique<KeptObject>(frame.wanted->nested.get());
        ObjectFrame elementFrame(element->object.get(), elementPath(frame.path, index));
        elementFrame.element = std::move(element);
        elementFrame.sink = list.sink.get();
        frames_.emplace_back(std::move(elementFrame));
        return;
      } else {
        Kept kept;
        kept.value = Value::array();
        list.sink->add(kept, elementPath(frame.path, index));
      }
      break;
    case Kind::kTexts:
      failElement(frame, index, emptyContainer(object), "string");
      break;
    case Kind::kIntegers:
      failElement(frame, index, emptyContainer(object), "int64");
      break;
    case Kind::kAnyObjects:
      if (!object) failElement(frame, index, Value::array(), "object");
      break;
    default:  // failed already: the rest is only parsed
      break;
  }
  frames_.emplace_back(SkipFrame{});
}

template <class Handler>
Status<> run(std::string_view body, std::size_t longToken, Handler&& makeHandler) {
  // The parser would take a NUL byte for the end of the input; in JSON text it is never valid.
  if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
    return Error{"invalid JSON: NUL byte at offset " + std::to_string(nul)};
  }
  const Repairs repairs = findRepairs(body, longToken);
  Builder builder = makeHandler(repairs);
  bool parsed = false;
  if (repairs.repairs.empty()) {
    parsed = Value::sax_parse(body.data(), body.data() + body.size(), &builder);
  } else {
    parsed = Value::sax_parse(RepairedIterator(body, repairs.repairs, 0),
                              RepairedIterator(body, repairs.repairs, body.size()), &builder);
  }
  if (!parsed) {
    return Error{"invalid JSON: " +
                 placedInBody(builder.failure(), body, repairs.repairs, builder.failurePosition())};
  }
  return Ok;
}

}  // namespace

WantedMember& Wanted::add(std::string_view key, Kind kind) {
  for (WantedMember& member : members) {
    if (member.key != key) continue;
    if (member.kind != kind) {
      member.kind = Kind::kWhole;
      member.check = nullptr;
    }
    return member;
  }
  WantedMember& member = members.emplace_back();
  member.key = std::string(key);
  member.kind = kind;
  return member;
}

const WantedMember* Wanted::target(std::string_view name) const {
  const WantedMember* folded = nullptr;
  for (const WantedMember& member : members) {
    if (member.key == name) return &member;
    if (folded == nullptr && equalsIgnoringCase(member.key, name)) folded = &member;
  }
  return folded;
}

Kept& KeptObject::member(std::string_view key) {
  for (auto& [name, kept] : members) {
    if (name == key) return kept;
  }
  return members.emplace_back(std::string(key), Kept{}).second;
}

const Kept* KeptObject::find(std::string_view key) const {
  for (const auto& [name, kept] : members) {
    if (name == key) return &kept;
  }
  return nullptr;
}

const WantedMember* Wanted::find(std::string_view key) const {
  for (const WantedMember& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

Status<> parseWanted(std::string_view body, const Wanted& wanted, Kept& root,
                     std::size_t longToken) {
  return run(body, longToken,
             [&](const Repairs& repairs) { return Builder(&wanted, &root, nullptr, repairs); });
}

Status<> parseWhole(std::string_view body, Value& root, std::size_t longToken) {
  return run(body, longToken,
             [&](const Repairs& repairs) { return Builder(nullptr, nullptr, &root, repairs); });
}

std::string cannotRead(const Value& value, std::string_view fieldType) {
  std::string text = "cannot read ";
  text += value.type_name();
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    text += " out of range";
  } else if (value.is_number()) {
    text += " " + value.dump();
  }
  text += " into ";
  text += fieldType;
  return text;
}

OccurrenceCheck typeCheck(Value::value_t expected, const char* typeName) {
  return [expected, typeName](const Value& value) -> std::optional<std::string> {
    if (value.type() == expected) return std::nullopt;
    return cannotRead(value, typeName);
  };
}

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

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string memberPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string joined(path);
  joined += '.';
  joined += key;
  return joined;
}

std::string elementPath(std::string_view path, std::size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

}  // namespace hn::json::detail
