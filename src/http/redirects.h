// Which redirects the client follows and how: the request that goes to the new location, and
// the redirects it refuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "http/headers.h"

namespace hn {

/// One request of an exchange: the caller's, or the one that follows a redirect.
struct Hop {
  std::string method;
  std::string url;
  HeaderList headers;                 // the caller's
  const std::string* body = nullptr;  // the caller's body, never copied; nullptr: none
  bool closeConnection = false;
  bool urlFromPeer = false;  // a redirect named `url`
};

/// Scheme, host and port of an absolute URL: what must match for two URLs to share an origin.
struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // the scheme's default when the URL names none
  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

/// Whether the scheme (in lower case) is one that the client speaks.
bool isHttpScheme(std::string_view scheme);

/// The origin of `url`, an http or https URL, or why no request can go there: no host, or a
/// port out of range. `text` is the URL as written, for the reason.
Result<UrlOrigin> originOf(const Url& url, std::string_view text);

/// Whether `status` asks the client to go elsewhere.
bool isRedirect(int status);

/// The request that follows redirect `status` to `location`, as browsers make it: a POST after
/// 301 or 302, and anything but HEAD after 303, becomes a GET without body. Credentials and
/// cookies stay at their origin.
Hop followRedirect(const Hop& hop, int status, std::string location, bool sameOrigin);

/// Why following redirect `status` from `from` to `next` (at `to`) is refused, or nothing: it
/// would leave TLS, or resend the request body to another origin.
std::optional<std::string> redirectRefusal(const UrlOrigin& from, const UrlOrigin& to,
                                           const Hop& next, int status);

}  // namespace hn
