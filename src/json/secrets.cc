#include "json/secrets.h"

#include <algorithm>

#include "base/text.h"
#include "base/url.h"
#include "json/mask.h"
#include "json/writer.h"

namespace hn::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string unquoted(std::string quotedText) {
  return quotedText.substr(1, quotedText.size() - 2);
}

void appendEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// The JSON escaping of serializers that keep their output ASCII: every character outside ASCII
// as a \u escape (a surrogate pair beyond the basic plane).
std::string asciiJson(std::string_view value) {
  std::string escaped = unquoted(quote(value));
  std::string out;
  std::string_view rest = escaped;
  while (!rest.empty()) {
    const auto decoded = decodeUtf8(rest);
    const std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || decoded->rune < 0x80) {
      out.append(rest.substr(0, length));
    } else if (decoded->rune < 0x10000) {
      appendEscape(out, decoded->rune);
    } else {
      const char32_t offset = decoded->rune - 0x10000;
      appendEscape(out, 0xD800 + (offset >> 10));
      appendEscape(out, 0xDC00 + (offset & 0x3FF));
    }
    rest.remove_prefix(length);
  }
  return out;
}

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
  const std::string json = unquoted(quote(value));
  const std::string query = queryEscape(value);
  const std::string path = pathEscape(value);
  const std::string every = percentEveryByte(value);
  std::vector<std::string> spellings = {std::string(value),
                                        json,
                                        asciiJson(value),
                                        withEscapedSlashes(json),
                                        query,
                                        path,
                                        every,
                                        lowerHex(query),
                                        lowerHex(path),
                                        lowerHex(every)};
  std::lock_guard lock(mutex_);
  for (std::string& spelling : spellings) {
    if (std::find(spellings_.begin(), spellings_.end(), spelling) == spellings_.end()) {
      spellings_.push_back(std::move(spelling));
    }
  }
  std::stable_sort(spellings_.begin(), spellings_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Secrets::redact(std::string_view text) const {
  std::string out(text);
  std::lock_guard lock(mutex_);
  for (const std::string& spelling : spellings_) {
    for (std::size_t at = out.find(spelling); at != std::string::npos;
         at = out.find(spelling, at + kSecretMask.size())) {
      out.replace(at, spelling.size(), kSecretMask);
    }
  }
  return out;
}

}  // namespace hn::json
