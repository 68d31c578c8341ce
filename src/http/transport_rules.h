// What both platform transports do alike: how a failed exchange is named, how redirects are
// followed, and which replies count as compressed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/url.h"
#include "http/http_client.h"

namespace hn {

/// `Method "url": cause`, the method with only its first letter upper case ("GET" for none).
std::string transportErrorText(std::string_view method, std::string_view url,
                               std::string_view cause);

/// Whether `status` asks the client to go elsewhere.
bool isRedirect(long status);

/// Removes every header named in `names` (compared without regard to case).
void removeHeaders(HeaderList& headers, std::initializer_list<std::string_view> names);

/// Whether `headers` hold one named `name` (compared without regard to case).
bool hasHeader(const HeaderList& headers, std::string_view name);

/// The request that follows redirect `status` to `location`, as browsers make it: a POST after
/// 301 or 302, and anything but HEAD after 303, becomes a GET without body. Credentials and
/// cookies stay at their origin.
HttpRequest followRedirect(const HttpRequest& hop, long status, std::string location,
                           bool sameOrigin);

/// Whether the reply's body is gzip-compressed.
bool isGzip(const HttpResponse& response);

}  // namespace hn
