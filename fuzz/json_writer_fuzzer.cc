// The JSON writer behind every request body: any text, valid UTF-8 or not, must come out as JSON
// that reads back as the same text, with the characters that must not appear raw escaped.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using hn::json::Value;

constexpr std::size_t kMaxText = 128;

bool isValidUtf8(const std::string& text) {
  try {
    (void)Value(text).dump();
    return true;
  } catch (const Value::type_error&) {
    return false;
  }
}

void checkQuote(const std::string& text) {
  const std::string literal = hn::json::quote(text);
  for (const char c : literal) {
    HN_FUZZ_CHECK(c != '<' && c != '>' && c != '&' && static_cast<unsigned char>(c) >= 0x20);
  }
  HN_FUZZ_CHECK(literal.find("\xE2\x80\xA8") == std::string::npos &&
                literal.find("\xE2\x80\xA9") == std::string::npos);
  const auto read = hn::json::parse(literal);
  HN_FUZZ_CHECK(read.ok() && read->is_string());
  if (isValidUtf8(text)) HN_FUZZ_CHECK(read->get<std::string>() == text);
}

// A compact JSON text with "<", ">", "&", U+2028 and U+2029 escaped as \u sequences.
std::string withHtmlEscapes(const std::string& json) {
  std::string out;
  for (std::size_t at = 0; at < json.size(); ++at) {
    const char c = json[at];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (json.compare(at, 3, "\xE2\x80\xA8") == 0 ||
               json.compare(at, 3, "\xE2\x80\xA9") == 0) {
      out += json[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      at += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::map<std::string, std::string> members;
  std::vector<std::string> texts;
  bool allValid = true;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = input.ConsumeRandomLengthString(kMaxText);
    std::string value = input.ConsumeRandomLengthString(kMaxText);
    checkQuote(name);
    checkQuote(value);
    allValid = allValid && isValidUtf8(name) && isValidUtf8(value);
    texts.push_back(value);
    members[std::move(name)] = std::move(value);
  }
  const auto number = input.ConsumeIntegral<std::int64_t>();
  const bool flag = input.ConsumeBool();
  checkQuote(input.ConsumeRemainingBytesAsString());

  hn::json::Writer writer;
  writer.beginObject().key("flag").boolean(flag).key("list").strings(texts);
  writer.key("map").stringMap(members).key("none").null().key("number").number(number).endObject();
  const std::string document = writer.take();
  const auto read = hn::json::parse(document);
  HN_FUZZ_CHECK(read.ok() && read->is_object() && read->size() == 5);
  HN_FUZZ_CHECK(read->at("number") == number && read->at("flag") == flag &&
                read->at("none").is_null());
  if (allValid) {
    HN_FUZZ_CHECK(read->at("map") == Value(members));
    HN_FUZZ_CHECK(read->at("list") == Value(texts));
    // Compact and in key order: what a standard writer gives, with the extra escapes.
    HN_FUZZ_CHECK(withHtmlEscapes(read->dump()) == document);
  }
  return 0;
}
