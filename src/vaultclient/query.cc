/*
 * Splits a raw query into unescaped names and values, and writes such a map back sorted by name,
 * so "b=2&a=1" comes out as "a=1&b=2".
 */
#include "vaultclient/query.h"

#include <optional>

#include "base/text.h"
#include "base/url.h"

namespace hn::vault {
namespace {

std::optional<std::string> unescapeQueryPart(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // Both digits must lie inside the text: for "%4", 0 + 2 >= 2 rejects the whole part.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

}  // namespace

QueryParams parseQuery(std::string_view rawQuery) {
  QueryParams params;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Tested before unescaping, so a raw ';' drops the pair while an escaped "%3B" stays as data.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t equals = pair.find('=');
    const auto name = unescapeQueryPart(pair.substr(0, equals));
    // Without '=' the value is empty, so "a" is later encoded as "a=".
    const auto value = unescapeQueryPart(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!name || !value) continue;
    params[*name].push_back(*value);
  }
  return params;
}

std::string encodeQuery(const QueryParams& params) {
  std::string out;
  for (const auto& [name, values] : params) {
    for (const std::string& value : values) {
      // Even an empty name and value add "=", so out is empty only before the first pair.
      if (!out.empty()) out += '&';
      out += queryEscape(name) + "=" + queryEscape(value);
    }
  }
  return out;
}

}  // namespace hn::vault
