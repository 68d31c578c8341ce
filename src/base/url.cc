#include "base/url.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/secret_name.h"
#include "base/text.h"

namespace hn {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendPercent(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// A parameter name as a form decoder reads it: "+" is a space, valid %XX escapes decoded.
std::string decodedName(std::string_view name) {
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percentDecoded(spaced);
}

// `parameters` ("a=1&b=2") with the values masked that `maskAll` or a secret name asks for.
std::string maskedParameters(std::string_view parameters, bool maskAll) {
  std::string out;
  while (true) {
    const std::size_t amp = parameters.find('&');
    const std::string_view pair = parameters.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos &&
        (maskAll || isSecretName(decodedName(pair.substr(0, equals))))) {
      out += pair.substr(0, equals + 1);
      out += kSecretMask;
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) return out;
    out += '&';
    parameters.remove_prefix(amp + 1);
  }
}

// The user information of URL `url` as the shown forms read it, wider than parseUrl does: the
// text between "://" (or, without one, the start) and the last "@", since a password may hold
// "/", "?" or "#" written unescaped by hand (parseUrl ends the authority at the first "/", and so
// fails on such a URL or finds another host). Text holding one of those but no ":" is no user
// information but a path or query holding an "@"; where ":" is there too, it is taken for user
// information, so that rather too much than too little is masked. Nothing when there is none.
std::optional<std::string_view> userinfoOf(std::string_view url) {
  const auto schemeEnd = url.find("://");
  const auto at = url.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  // Typed without its scheme, "user:password@host" parses as a URL of scheme "user".
  if (schemeEnd == std::string_view::npos) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon > at) return std::nullopt;
    return url.substr(0, at);
  }
  if (at < schemeEnd + 3) return std::nullopt;
  const std::string_view userinfo = url.substr(schemeEnd + 3, at - schemeEnd - 3);
  if (userinfo.find_first_of("/?#") != std::string_view::npos &&
      userinfo.find(':') == std::string_view::npos) {
    return std::nullopt;
  }
  return userinfo;
}

// The shown form of `url`: its user information dropped or its password masked, and the values
// of query and fragment parameters masked (all, or those with secret names).
std::string shownUrl(std::string_view url, bool dropUserinfo, bool maskAllValues) {
  std::string out;
  std::string_view rest = url;
  if (const auto userinfo = userinfoOf(url)) {
    const auto start = static_cast<std::size_t>(userinfo->data() - url.data());
    out += url.substr(0, start);
    if (!dropUserinfo) {
      const auto colon = userinfo->find(':');
      out += userinfo->substr(0, colon);
      if (colon != std::string_view::npos) {
        out += ':';
        out += kSecretMask;
      }
      out += '@';
    }
    rest = url.substr(start + userinfo->size() + 1);
  }
  std::optional<std::string_view> fragment;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  out += rest;
  if (query) out += "?" + maskedParameters(*query, maskAllValues);
  if (fragment) out += "#" + maskedParameters(*fragment, maskAllValues);
  return out;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// " \"part\"" to quote a part of `url` in a reason, or nothing when `url` holds a password: with
// a "/" in the password, the part may be a piece of it.
std::string echoed(std::string_view url, std::string_view part) {
  if (hasPassword(url)) return {};
  return " " + quoted(part);
}

Error parseError(std::string_view url, std::string_view reason) {
  return Error{"parse " + quoted(redactedUrl(url)) + ": " + std::string(reason)};
}

// Whether `port` (with its ":") is empty or a ":" and digits only.
bool isPortText(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), isDigit);
}

// The ":port" part of `host` (host and port as written), or empty text.
std::string_view portPart(std::string_view host) {
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    return close == std::string_view::npos ? std::string_view() : host.substr(close + 1);
  }
  const auto colon = host.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : host.substr(colon);
}

// Why the host (and port) of an authority is no host, or nothing.
std::optional<std::string> hostProblem(std::string_view url, std::string_view host) {
  if (host.starts_with("[") && host.find(']') == std::string_view::npos) {
    return "missing ']' in host";
  }
  const std::string_view port = portPart(host);
  if (!isPortText(port)) return "invalid port" + echoed(url, port) + " after host";
  return std::nullopt;
}

// The first percent escape in `text` that is not "%" and two hex digits, or empty text.
std::string_view badEscape(std::string_view text) {
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    if (at + 2 >= text.size()) return text.substr(at);
    if (hexDigitValue(text[at + 1]) < 0 || hexDigitValue(text[at + 2]) < 0) {
      return text.substr(at, 3);
    }
  }
  return {};
}

// Removes "." and ".." segments from an absolute path, as RFC 3986 resolves a reference.
std::string removeDotSegments(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("./") || path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const auto slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      const auto next = path.find('/', path[0] == '/' ? 1 : 0);
      out += path.substr(0, next);
      path = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
  }
  return out;
}

}  // namespace

std::string queryEscape(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string pathEscape(std::string_view text) {
  // Servers and clients alike read these two segments as "here" and "one level up".
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || std::string_view("$&+:=@").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string_view schemeOf(std::string_view url) {
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !isAlpha(url[0])) return {};
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
        hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view userinfoPassword(std::string_view url) {
  const auto userinfo = userinfoOf(url);
  if (!userinfo) return {};
  const auto colon = userinfo->find(':');
  if (colon == std::string_view::npos) return {};
  return userinfo->substr(colon + 1);
}

std::string redactedUrl(std::string_view url) {
  return shownUrl(url, false, false);
}

bool hasPassword(std::string_view url) {
  const auto userinfo = userinfoOf(url);
  return userinfo && userinfo->find(':') != std::string_view::npos;
}

std::string strippedUrl(std::string_view url) {
  return shownUrl(url, true, true);
}

std::string_view Url::hostname() const {
  std::string_view name = std::string_view(host).substr(0, host.size() - portPart(host).size());
  if (name.starts_with("[") && name.ends_with("]")) name = name.substr(1, name.size() - 2);
  return name;
}

std::string_view Url::port() const {
  const std::string_view part = portPart(host);
  return part.empty() ? part : part.substr(1);
}

std::string Url::text() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority) out += "//" + userinfo + host;
  out += path;
  if (!rawQuery.empty()) out += "?" + rawQuery;
  if (hasFragment) out += "#" + fragment;
  return out;
}

Result<Url> parseUrl(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return parseError(url, "invalid control character in URL");
  }
  if (url.starts_with(":")) return parseError(url, "missing protocol scheme");
  Url parsed;
  parsed.scheme = std::string(schemeOf(url));
  std::string_view rest = url.substr(parsed.scheme.empty() ? 0 : parsed.scheme.size() + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parsed.hasFragment = true;
    parsed.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parsed.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // A reference's first segment with a ":" would read as a scheme: "127.0.0.1:8443/x".
  if (parsed.scheme.empty() && !rest.starts_with("/") &&
      rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    return parseError(url, "first path segment in URL cannot contain colon");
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
    if (const auto problem = hostProblem(url, authority)) return parseError(url, *problem);
    parsed.host = std::string(authority);
  }
  if (const std::string_view bad = badEscape(rest); !bad.empty()) {
    return parseError(url, "invalid URL escape" + echoed(url, bad));
  }
  parsed.path = std::string(rest);
  return parsed;
}

std::string resolveReference(std::string_view base, std::string_view reference) {
  if (const auto hash = reference.find('#'); hash != std::string_view::npos) {
    reference = reference.substr(0, hash);
  }
  if (!schemeOf(reference).empty()) return std::string(reference);
  const std::string_view scheme = schemeOf(base);
  const std::size_t authorityStart = scheme.size() + 3;  // after "scheme://"
  const std::size_t pathStart = std::min(base.find_first_of("/?#", authorityStart), base.size());
  const std::string_view origin = base.substr(0, pathStart);
  std::string_view basePath = base.substr(pathStart);
  basePath = basePath.substr(0, std::min(basePath.find_first_of("?#"), basePath.size()));

  if (reference.starts_with("//")) return std::string(scheme) + ":" + std::string(reference);
  if (reference.starts_with("/")) {
    const auto query = std::min(reference.find('?'), reference.size());
    return std::string(origin) + removeDotSegments(reference.substr(0, query)) +
           std::string(reference.substr(query));
  }
  const std::string path = basePath.empty() ? std::string("/") : std::string(basePath);
  if (reference.empty()) return std::string(origin) + path;
  if (reference.starts_with("?")) return std::string(origin) + path + std::string(reference);
  const auto query = std::min(reference.find('?'), reference.size());
  const std::string merged =
      path.substr(0, path.rfind('/') + 1) + std::string(reference.substr(0, query));
  return std::string(origin) + removeDotSegments(merged) + std::string(reference.substr(query));
}

}  // namespace hn
