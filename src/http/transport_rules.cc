/*
 * Pure functions work out where a redirect leads, what the next request carries and whether it may
 * be sent, and one small stateful class collects a reply body under a limit. On a redirect,
 * resolveReference makes the Location absolute, parseOrigin gives the origins to compare,
 * followRedirect builds the next hop, and redirectRefusal judges that hop. The judgement has to
 * come after followRedirect, because it depends on whether the new hop still has a body. ReplyBody
 * keeps its first error and takes no more bytes after it.
 */
#include "http/transport_rules.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/text.h"
#include "base/url.h"

namespace hn {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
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
      // Keeps the slash in front of what follows, so the next segment is still an absolute one; a
      // final "/.." leaves "/" and so a trailing slash.
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const auto slash = out.rfind('/');
      // With no segment left to take back, `out` is emptied: "/../x" becomes "/x" and never climbs
      // above the root.
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      // The search starts behind a leading slash, since finding that one would move an empty
      // segment and the loop would not advance.
      const auto next = path.find('/', path[0] == '/' ? 1 : 0);
      out += path.substr(0, next);
      path = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
  }
  return out;
}

// "64 MiB", "512 KiB" or "1000 bytes".
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) {
    return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  }
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string timeLimitRanOut(std::chrono::milliseconds limit) {
  return "the time limit of " + std::to_string(limit.count()) + " ms ran out";
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string transportErrorText(std::string_view method, std::string_view url,
                               std::string_view cause) {
  // An empty method is replaced before word[0] is touched, so there is a first letter to raise:
  // "POST" becomes "post" and then "Post".
  std::string word = asciiLower(method.empty() ? std::string_view("GET") : method);
  if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word + " " + quoted(redactedUrl(url)) + ": " + std::string(cause);
}

HttpError transportError(std::string_view method, std::string_view url, std::string_view cause,
                         TransportHint hint) {
  return HttpError{HttpError::Kind::kTransport, transportErrorText(method, url, cause), hint};
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The comparison is case-sensitive, so "get" in lower case does not count as replayable.
bool isReplayable(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

void removeHeaders(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
      return equalsIgnoringCase(header.first, name);
    });
  });
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

// The view points into `headers` and lasts only as long as that list is unchanged. An absent
// header and one with an empty value look the same here; hasHeader tells them apart.
std::string_view headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

Result<UrlOrigin> parseOrigin(std::string_view url) {
  for (const char c : url) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return Error{"invalid character " + quoted(std::string_view(&c, 1)) + " in URL"};
    }
  }
  const std::string_view scheme = schemeOf(url);
  if (scheme.empty()) return Error{"missing protocol scheme"};
  UrlOrigin origin;
  origin.scheme = asciiLower(scheme);
  if (!isHttpScheme(origin.scheme)) return origin;

  std::string_view rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return Error{"missing \"//\" after the scheme"};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user information, so an unescaped "@" inside a password does not become
  // part of the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 address has colons of its own, so the port is looked for only after the "]".
  // "[::1]:8080" gives the host "[::1]", brackets included, and the port "8080".
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error{"missing \"]\" in host"};
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return Error{"invalid character after host"};
    if (!after.empty()) port = after.substr(1);
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error{"no host in the URL"};
  origin.host = asciiLower(host);
  origin.port = origin.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    int value = 0;
    for (const char c : port) {
      // Testing the value before the next digit is added keeps the int from overflowing: at most
      // 65535 is multiplied by ten. "999999" stops at its sixth digit, while "65536" passes the
      // loop and is caught by the range check after it.
      if (!isDigit(c) || value > 65535) {
        value = -1;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > 65535) {
      // With a "/" in a password, the "port" is a piece of it.
      if (hasPassword(url)) return Error{"invalid port after host"};
      return Error{"invalid port " + quoted(std::string(":") + std::string(port)) + " after host"};
    }
    origin.port = value;
  }
  return origin;
}

bool isHttpScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

std::string resolveReference(std::string_view base, std::string_view reference) {
  // The fragment goes first, so that a "?" or "/" inside it cannot be mistaken for a query or a
  // path.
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

  // Has to be tested before the single slash, which "//host/x" would match too. Such a reference
  // takes nothing but the scheme from the base.
  if (reference.starts_with("//")) return std::string(scheme) + ":" + std::string(reference);
  if (reference.starts_with("/")) {
    // The query is split off before dot segments are removed, so a "/../" inside it survives
    // unchanged.
    const auto query = std::min(reference.find('?'), reference.size());
    return std::string(origin) + removeDotSegments(reference.substr(0, query)) +
           std::string(reference.substr(query));
  }
  const std::string path = basePath.empty() ? std::string("/") : std::string(basePath);
  if (reference.empty()) return std::string(origin) + path;
  if (reference.starts_with("?")) return std::string(origin) + path + std::string(reference);
  const auto query = std::min(reference.find('?'), reference.size());
  // The reference replaces what follows the last slash of the base path: "/a/b" with "c?y" merges
  // to "/a/c", and "?y" is put back at the end. An empty base path was made "/" above, so the
  // slash is there to find.
  const std::string merged =
      path.substr(0, path.rfind('/') + 1) + std::string(reference.substr(0, query));
  return std::string(origin) + removeDotSegments(merged) + std::string(reference.substr(query));
}

HttpHop followRedirect(const HttpHop& hop, long status, std::string location, bool sameOrigin) {
  HttpHop next = hop;
  next.url = std::move(location);
  // 307 and 308 meet neither condition, so their hop keeps its method and body.
  const bool postToGet = (status == 301 || status == 302) && hop.method == "POST";
  const bool seeOther = status == 303 && hop.method != "HEAD";
  if (postToGet || seeOther) {
    next.method = "GET";
    next.body = nullptr;
    // These headers describe a body that is no longer sent.
    removeHeaders(next.headers, {"Content-Type", "Content-Length", "Content-Encoding"});
  }
  // They are removed from the copy, so a further hop built from it does not regain them, even when
  // it leads back to the first origin.
  if (!sameOrigin) removeHeaders(next.headers, {"Authorization", "Proxy-Authorization", "Cookie"});
  return next;
}

std::optional<std::string> redirectRefusal(const UrlOrigin& from, const UrlOrigin& to,
                                           const HttpHop& next, long status) {
  const std::string refused = "refused to follow the redirect to " + quoted(strippedUrl(next.url));
  if (from.scheme == "https" && to.scheme == "http") return refused + ": it would leave TLS";
  // A POST that became a GET has no body by now and may change origin; a POST after 307 or 308
  // still has one. Origins differ by port too, so another port on the same host is refused as
  // well.
  if (next.body && from != to) {
    return refused + ": a " + std::to_string(status) +
           " redirect to another origin would resend the request body";
  }
  return std::nullopt;
}

// Only a value that is gzip alone counts; a list such as "gzip, br" does not match.
bool isGzip(const HeaderList& headers) {
  const std::string lower = asciiLower(trimBlanks(headerValue(headers, "Content-Encoding")));
  return lower == "gzip" || lower == "x-gzip";
}

bool ReplyBody::append(std::string_view bytes) {
  if (!error_.empty()) return false;
  // Compares with the room left rather than adding the sizes, which could overflow. The
  // subtraction cannot wrap, since the held text never exceeds the limit.
  if (bytes.size() > limit_ - text_.size()) {
    return refuse("the reply body is larger than " + sizeText(limit_));
  }
  try {
    const std::size_t needed = text_.size() + bytes.size();
    if (needed > text_.capacity()) {
      // Past a quarter of the limit, room for all of it at once: a last doubling would hold the
      // old and the new copy side by side. Pages never written cost no memory.
      std::size_t room = std::max(needed, text_.capacity() * 2);
      // With a limit of 64 MiB, outgrowing 8 MiB by a little reserves 16 MiB, and outgrowing that
      // reserves the full 64 MiB. `needed` is within the limit by now, so the limit is always room
      // enough.
      if (room > limit_ / 4) room = limit_;
      text_.reserve(room);
    }
    text_.append(bytes);
  } catch (const std::bad_alloc&) {
    outOfMemory();
    return false;
  } catch (const std::length_error&) {  // more than a string can ever hold
    outOfMemory();
    return false;
  }
  return true;
}

// The announced size is checked before anything is reserved, so a huge announcement costs no
// memory. Only capacity changes: size() still counts received bytes, and append checks the limit
// again.
bool ReplyBody::expect(std::size_t size) {
  if (!error_.empty()) return false;
  if (size > limit_) return refuse("the reply body is larger than " + sizeText(limit_));
  try {
    text_.reserve(size);
  } catch (const std::bad_alloc&) {
    outOfMemory();
    return false;
  } catch (const std::length_error&) {
    outOfMemory();
    return false;
  }
  return true;
}

void ReplyBody::outOfMemory() {
  refuse("out of memory while reading the reply");
}

// Returns false in every case, so that append and expect can return its result directly.
bool ReplyBody::refuse(std::string_view why) {
  std::string().swap(text_);  // gives the memory back at once, before anything else is made
  error_ = why;
  return false;
}

}  // namespace hn
