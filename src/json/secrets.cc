#include "json/secrets.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/url.h"
#include "json/mask.h"
#include "json/writer.h"

namespace hn::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string unquoted(std::string_view quotedText) {
  return std::string(quotedText.substr(1, quotedText.size() - 2));
}

void appendEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// A JSON string's contents as other serializers write them: escaping only what JSON requires
// (the quote, the backslash and control characters), unlike this tool's writer, which also
// escapes "<", ">", "&" and the line separators.
std::string minimalJson(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      appendEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

// The same contents kept ASCII, as many serializers do by default: every character outside
// ASCII as a \u escape (a surrogate pair beyond the basic plane).
std::string asciiOnly(std::string_view escaped) {
  std::string out;
  while (!escaped.empty()) {
    const auto decoded = decodeUtf8(escaped);
    const std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || decoded->rune < 0x80) {
      out.append(escaped.substr(0, length));
    } else if (decoded->rune < 0x10000) {
      appendEscape(out, decoded->rune);
    } else {
      const char32_t offset = decoded->rune - 0x10000;
      appendEscape(out, 0xD800 + (offset >> 10));
      appendEscape(out, 0xDC00 + (offset & 0x3FF));
    }
    escaped.remove_prefix(length);
  }
  return out;
}

// The same \u escapes with upper-case hex digits, as other serializers write them.
std::string upperHexEscapes(std::string text) {
  for (std::size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 2)) {
    for (std::size_t i = at + 2; i < std::min(at + 6, text.size()); ++i) {
      if (text[i] >= 'a' && text[i] <= 'f') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
  }
  return text;
}

// A JSON string's contents as serializers that are safe to embed in HTML write them: the quote
// and the characters "&'+<>`" as \u escapes, everything outside ASCII too, upper-case hex.
std::string htmlSafeJson(std::string_view value) {
  std::string out;
  for (std::size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    if (std::string_view("\"&'+<>`").find(c) != std::string_view::npos) {
      appendEscape(out, static_cast<unsigned char>(c));
    } else {
      out += minimalJson(value.substr(at, 1));
    }
  }
  return upperHexEscapes(asciiOnly(out));
}

// The JSON contents as serializers that escape "/" write them.
std::string withEscapedSlashes(std::string text) {
  for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 2)) {
    text.insert(at, 1, '\\');
  }
  return text;
}

// Every byte but the unreserved ones as %XX, a space included (%20).
std::string percentEveryByte(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += "0123456789ABCDEF"[static_cast<unsigned char>(c) >> 4];
      out += "0123456789ABCDEF"[static_cast<unsigned char>(c) & 0xF];
    }
  }
  return out;
}

// The same percent-encoding with lower-case hex digits.
std::string lowerHex(std::string text) {
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    for (std::size_t i = at + 1; i < std::min(at + 3, text.size()); ++i) {
      if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace

void Secrets::add(std::string_view value) {
  if (value.size() < kMinLength) return;
  const std::string query = queryEscape(value);
  const std::string path = pathEscape(value);
  const std::string every = percentEveryByte(value);
  std::vector<std::string> spellings = {std::string(value), query,          path,           every,
                                        lowerHex(query),    lowerHex(path), lowerHex(every)};
  for (const std::string& json : {unquoted(quote(value)), minimalJson(value)}) {
    for (const std::string& form : {json, asciiOnly(json), upperHexEscapes(asciiOnly(json))}) {
      spellings.push_back(form);
      spellings.push_back(withEscapedSlashes(form));
    }
  }
  spellings.push_back(htmlSafeJson(value));
  std::lock_guard lock(mutex_);
  for (std::string& spelling : spellings) {
    if (std::find(spellings_.begin(), spellings_.end(), spelling) == spellings_.end()) {
      spellings_.push_back(std::move(spelling));
    }
  }
  std::stable_sort(spellings_.begin(), spellings_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& spelling : spellings_) {
    if (firstBytes_.find(spelling.front()) == std::string::npos) firstBytes_ += spelling.front();
  }
}

std::string Secrets::redactPrefix(std::string_view text, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  limit = std::min(limit, text.size());
  std::string out;
  out.reserve(limit);
  std::size_t at = 0;
  std::size_t searched = 0;  // cut notes before this are handled
  while (at < limit) {
    const std::size_t cut = std::min(findCutNote(text, std::max(at, searched)), limit);
    const std::size_t started = cut < limit ? startedSpelling(text.substr(at, cut - at)) : 0;
    searched = cut + 1;
    at = redactInto(out, text, at, cut - started);
    if (started > 0 && at < cut) {
      out.append(kSecretMask);
      at = cut;
    }
  }
  return out;
}

std::size_t Secrets::startedSpelling(std::string_view text) const {
  std::size_t longest = 0;
  for (const std::string& spelling : spellings_) {
    for (std::size_t length = std::min(spelling.size() - 1, text.size()); length > longest;
         --length) {
      if (text.ends_with(std::string_view(spelling).substr(0, length))) {
        longest = length;
        break;
      }
    }
  }
  return longest;
}

std::size_t Secrets::redactInto(std::string& out, std::string_view text, std::size_t at,
                                std::size_t limit) const {
  while (at < limit) {
    const std::size_t candidate = std::min(text.find_first_of(firstBytes_, at), limit);
    out.append(text.substr(at, candidate - at));
    at = candidate;
    if (at == limit) break;
    const auto match =
        std::find_if(spellings_.begin(), spellings_.end(),
                     [&](const std::string& s) { return text.substr(at).starts_with(s); });
    if (match == spellings_.end()) {
      out += text[at++];
    } else {
      out.append(kSecretMask);
      at += match->size();
    }
  }
  return at;
}

}  // namespace hn::json
