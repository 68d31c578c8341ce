#include "json/mask.h"

#include <array>
#include <cstddef>

#include "base/text.h"

namespace hn::json {
namespace {

constexpr std::array<std::string_view, 5> kSecretNames = {"jwt", "token", "api_key", "access_key",
                                                          "password"};
constexpr std::size_t kLongestSecretName = 10;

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of a member name's raw contents, as far as a secret name could need.
bool isSecretName(std::string_view raw) {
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
        const int digit = hexValue(raw[i]);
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
    if (length == decoded.size()) return false;
    decoded[length++] = c;
  }
  const std::string_view name(decoded.data(), length);
  for (std::string_view secret : kSecretNames) {
    if (equalsIgnoringCase(name, secret)) return true;
  }
  return false;
}

}  // namespace

std::string maskSecrets(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = body.find('"', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = closingQuote(body, open);
    if (close == std::string_view::npos) break;
    at = close + 1;
    const std::size_t colon = skipSpace(body, at);
    if (colon == body.size() || body[colon] != ':') continue;
    at = colon + 1;
    if (!isSecretName(body.substr(open + 1, close - open - 1))) continue;
    const std::size_t valueOpen = skipSpace(body, at);
    if (valueOpen == body.size() || body[valueOpen] != '"') continue;
    const std::size_t valueClose = closingQuote(body, valueOpen);
    out.append(body.substr(copied, valueOpen + 1 - copied));
    out.append(kSecretMask);
    // A value cut off by the end of the text is masked to the end.
    if (valueClose == std::string_view::npos) return out;
    copied = valueClose;
    at = valueClose + 1;
  }
  out.append(body.substr(copied));
  return out;
}

}  // namespace hn::json
