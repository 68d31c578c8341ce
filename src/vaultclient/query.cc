#include "vaultclient/request_url.h"

#include <optional>

#include "base/text.h"
#include "base/url.h"

namespace hn::vault {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The first percent escape in `text` that is not "%" and two hex digits, or empty text.
std::string_view badEscape(std::string_view text) {
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    if (at + 2 >= text.size()) return text.substr(at);
    if (hexDigitValue(text[at + 1]) < 0 || hexDigitValue(text[at + 2]) < 0)
      return text.substr(at, 3);
  }
  return {};
}

std::optional<std::string> unescapeQueryPart(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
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

Error parseError(std::string_view url, std::string_view reason) {
  return Error{"parse " + quoted(redactedUrl(url)) + ": " + std::string(reason)};
}

// " \"part\"" to quote a part of `url` in a reason, or nothing when `url` holds a password:
// with a "/" in the password, the part may be a piece of it.
std::string echoed(std::string_view url, std::string_view part) {
  if (hasPassword(url)) return {};
  return " " + quoted(part);
}

// Checks the port after the host's last ":" (outside an IPv6 literal's brackets).
bool validPort(std::string_view host) {
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return true;
  }
  for (const char c : host.substr(colon + 1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::string RequestUrl::text() const {
  std::string out = scheme + ":";
  if (hasAuthority) out += "//" + userinfo + host;
  out += path;
  if (!rawQuery.empty()) out += "?" + rawQuery;
  if (hasFragment) out += "#" + fragment;
  return out;
}

Result<RequestUrl> parseRequestUrl(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return parseError(url, "invalid control character in URL");
  }
  const std::size_t schemeEnd = schemeOf(url).size();
  if (schemeEnd == 0) return parseError(url, "missing protocol scheme");

  RequestUrl parsed;
  parsed.scheme = std::string(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parsed.hasFragment = true;
    parsed.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parsed.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    parsed.hasAuthority = true;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parsed.userinfo = std::string(authority.substr(0, at + 1));
      authority.remove_prefix(at + 1);
    }
    if (!validPort(authority)) {
      return parseError(url, "invalid port" + echoed(url, authority.substr(authority.rfind(':'))) +
                                 " after host");
    }
    parsed.host = std::string(authority);
  }
  if (const std::string_view bad = badEscape(rest); !bad.empty()) {
    return parseError(url, "invalid URL escape" + echoed(url, bad));
  }
  parsed.path = std::string(rest);
  return parsed;
}

QueryParams parseQuery(std::string_view rawQuery) {
  QueryParams params;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t equals = pair.find('=');
    const auto name = unescapeQueryPart(pair.substr(0, equals));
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
      if (!out.empty()) out += '&';
      out += queryEscape(name) + "=" + queryEscape(value);
    }
  }
  return out;
}

}  // namespace hn::vault
