/*
 * Works out where a redirect leads and what request goes there. originOf() reduces a parsed URL to
 * the scheme, host and port by which origins are compared, or gives the reason why nothing can be
 * sent there. followRedirect() derives the next hop, and redirectRefusal() then judges that hop,
 * so it depends on the body the follow-up still carries and not on the one first sent.
 */
#include "http/redirects.h"

#include <algorithm>

#include "base/text.h"

namespace hn {

bool isHttpScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

Result<UrlOrigin> originOf(const Url& url, std::string_view text) {
  UrlOrigin origin;
  origin.scheme = asciiLower(url.scheme);
  origin.host = asciiLower(url.hostname());
  if (!url.hasAuthority || origin.host.empty()) return Error{"no host in the URL"};
  origin.port = origin.scheme == "https" ? 443 : 80;
  if (const std::string_view port = url.port(); !port.empty()) {
    // The length is tested first so that std::stoi cannot overflow: "99999" is converted and fails
    // the range, "12345678901" is never converted.
    const bool inRange = port.size() <= 5 && std::stoi(std::string(port)) > 0 &&
                         std::stoi(std::string(port)) <= 65535;
    if (!inRange) {
      // With a "/" in a password, the "port" may be a piece of it.
      if (hasPassword(text)) return Error{"invalid port after host"};
      return Error{"invalid port " + quoted(":" + std::string(port)) + " after host"};
    }
    origin.port = std::stoi(std::string(port));
  }
  return origin;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Hop followRedirect(const Hop& hop, int status, std::string location, bool sameOrigin) {
  Hop next = hop;
  next.url = std::move(location);
  // Only POST changes here: a PUT answered with 301 stays a PUT and keeps its body.
  const bool postToGet = (status == 301 || status == 302) && hop.method == "POST";
  const bool seeOther = status == 303 && hop.method != "HEAD";
  if (postToGet || seeOther) {
    next.method = "GET";
    next.body = nullptr;
    removeHeaders(next.headers, {"Content-Type", "Content-Length", "Content-Encoding"});
  }
  if (!sameOrigin) removeHeaders(next.headers, {"Authorization", "Proxy-Authorization", "Cookie"});
  return next;
}

std::optional<std::string> redirectRefusal(const UrlOrigin& from, const UrlOrigin& to,
                                           const Hop& next, int status) {
  const std::string refused = "refused to follow the redirect to " + quoted(strippedUrl(next.url));
  // Tested before the body, so a POST sent by a 307 from https to http gets this reason.
  if (from.scheme == "https" && to.scheme == "http") return refused + ": it would leave TLS";
  if (next.body && from != to) {
    return refused + ": a " + std::to_string(status) +
           " redirect to another origin would resend the request body";
  }
  return std::nullopt;
}

}  // namespace hn
