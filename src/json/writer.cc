/*
 * Builds compact JSON by appending to one string; keys and string values go through one escaping
 * routine, which quote uses too. A single flag, needComma_, carries the state between calls: a
 * finished value sets it, while an opening bracket or a key clears it. No nesting is tracked, so
 * balancing the begin and end calls is up to the caller.
 */
#include "json/writer.h"

#include <cstddef>
#include <string>

#include "base/text.h"

namespace hn::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // Without the cast, a byte of 0x80 or more would be negative where char is signed and would
    // pass the ASCII test below.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, byte);
          break;
        default:
          if (byte < 0x20) {
            appendUnicodeEscape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++at;
      continue;
    }
    const auto decoded = decodeUtf8(text.substr(at));
    if (!decoded) {
      appendUnicodeEscape(out, 0xFFFD);
      ++at;
      continue;
    }
    if (decoded->rune == 0x2028 || decoded->rune == 0x2029) {
      appendUnicodeEscape(out, decoded->rune);
    } else {
      out.append(text.substr(at, decoded->length));
    }
    at += decoded->length;
  }
  out += '"';
}

}  // namespace

void Writer::separate() {
  if (needComma_) out_ += ',';
}

Writer& Writer::beginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
  return *this;
}

Writer& Writer::endObject() {
  out_ += '}';
  // The closed object is itself a value of whatever holds it, so a sibling after it needs a comma,
  // even when the object was empty.
  needComma_ = true;
  return *this;
}

Writer& Writer::beginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
  return *this;
}

Writer& Writer::endArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_ += ':';
  needComma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  separate();
  appendQuoted(out_, text);
  needComma_ = true;
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  separate();
  out_ += std::to_string(value);
  needComma_ = true;
  return *this;
}

Writer& Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  needComma_ = true;
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  needComma_ = true;
  return *this;
}

Writer& Writer::strings(const std::vector<std::string>& texts) {
  beginArray();
  for (const std::string& text : texts) string(text);
  return endArray();
}

Writer& Writer::stringMap(const std::map<std::string, std::string>& members) {
  beginObject();
  for (const auto& [name, value] : members) key(name).string(value);
  return endObject();
}

std::string quote(std::string_view text) {
  std::string out;
  // Room for the two quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace hn::json
