#include "redact/mask.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/secret_name.h"
#include "base/text.h"
#include "redact/secrets.h"

namespace hn::redact {
namespace {

// Longer than any secret name once its separators are dropped.
constexpr std::size_t kLongestSecretName = 64;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// The index of the quote that ends the JSON string opened at `open`, or npos when the text
// ends first.
std::size_t closingQuote(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (true) {
    at = text.find_first_of("\"\\", at);
    if (at == std::string_view::npos || text[at] == '"') return at;
    at += 2;
  }
}

// Decodes the escapes of a member name's raw contents, as far as a secret name could need, and
// tells whether the name is a secret name.
bool isSecretMemberName(std::string_view raw) {
  std::array<char, kLongestSecretName> decoded{};
  std::size_t length = 0;
  std::size_t at = 0;
  while (at < raw.size()) {
    char c = raw[at];
    if (c != '\\') {
      ++at;
    } else if (at + 5 < raw.size() && raw[at + 1] == 'u') {
      int code = 0;
      for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigitValue(raw[i]);
        if (digit < 0) return false;
        code = code * 16 + digit;
      }
      if (code >= 0x80) return false;
      c = static_cast<char>(code);
      at += 6;
    } else {
      // Other escapes stand for quotes, slashes or control characters, which no secret name holds.
      return false;
    }
    // Separators are dropped before the length counts, so that no padding hides a name.
    if (isSecretNameSeparator(c)) continue;
    if (length == decoded.size()) return false;
    decoded[length++] = c;
  }
  return isSecretName(std::string_view(decoded.data(), length));
}

}  // namespace

std::string maskSecrets(std::string_view body) {
  constexpr std::size_t npos = std::string_view::npos;
  std::string out;
  out.reserve(body.size());
  std::size_t copied = 0;
  // Masks the contents of the string opened at `open`; gives the index after its closing quote,
  // or npos when the text ends inside it (the value is then masked to the end).
  const auto maskString = [&](std::size_t open) {
    const std::size_t close = closingQuote(body, open);
    out.append(body.substr(copied, open + 1 - copied));
    out.append(kSecretMask);
    copied = close == npos ? body.size() : close;
    return close == npos ? npos : close + 1;
  };
  std::size_t at = 0;
  while (at != npos) {
    const std::size_t open = body.find('"', at);
    if (open == npos) break;
    const std::size_t close = closingQuote(body, open);
    if (close == npos) break;
    at = close + 1;
    const std::size_t colon = skipSpace(body, at);
    if (colon == body.size() || body[colon] != ':') continue;
    at = colon + 1;
    if (!isSecretMemberName(body.substr(open + 1, close - open - 1))) continue;
    const std::size_t value = skipSpace(body, at);
    if (value == body.size()) break;
    if (body[value] == '"') {
      at = maskString(value);
      continue;
    }
    if (body[value] != '[') continue;
    // A list of strings under a secret name: every element is a secret.
    std::size_t element = skipSpace(body, value + 1);
    while (element < body.size() && body[element] == '"') {
      at = maskString(element);
      if (at == npos) break;
      const std::size_t comma = skipSpace(body, at);
      if (comma == body.size() || body[comma] != ',') break;
      element = skipSpace(body, comma + 1);
    }
  }
  out.append(body.substr(copied));
  return out;
}

std::string shownBody(std::string_view body) {
  if (body.size() <= kShownBody) return maskSecrets(body);
  return maskSecrets(body.substr(0, kShownBody)) + std::string(kCutNoteStart) +
         std::to_string(body.size() - kShownBody) + std::string(kCutNoteEnd);
}

std::string shownBody(std::string_view body, const Secrets& secrets) {
  const Redacted redacted = secrets.redactCut(body, kShownBody);
  std::string shown = maskSecrets(redacted.text);
  if (redacted.shownLength < body.size()) {
    shown += kCutNoteStart;
    shown += std::to_string(body.size() - redacted.shownLength);
    shown += kCutNoteEnd;
  }
  return shown;
}

std::size_t findCutNote(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(kCutNoteStart, from); at != std::string_view::npos;
       at = text.find(kCutNoteStart, at + 1)) {
    std::size_t end = at + kCutNoteStart.size();
    const std::size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > digits && text.substr(end).starts_with(kCutNoteEnd)) return at;
  }
  return std::string_view::npos;
}

}  // namespace hn::redact
