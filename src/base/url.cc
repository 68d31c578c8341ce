#include "base/url.h"

#include <algorithm>
#include <optional>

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

// The user information of URL `url`: the text between "://" (or the start) and the last "@", since
// a password may hold "/", "?" or "#" written unescaped by hand. Text holding one of those but no
// ":" is no user information but a path or query holding an "@"; where ":" is there too, it is
// taken for user information, so that rather too much than too little is masked. Nothing when
// there is none.
std::optional<std::string_view> userinfoOf(std::string_view url) {
  const auto schemeEnd = url.find("://");
  const auto at = url.rfind('@');
  if (schemeEnd == std::string_view::npos || at == std::string_view::npos || at < schemeEnd + 3) {
    return std::nullopt;
  }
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
  if (url.find("://") == std::string_view::npos) {
    const std::size_t colon = url.find(':');
    const std::size_t at = url.rfind('@');
    if (colon == std::string_view::npos || at == std::string_view::npos || at < colon) return {};
    return url.substr(colon + 1, at - colon - 1);
  }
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

}  // namespace hn
