// How the client puts a request on the wire: what it refuses to send, the header lines, the
// body, and which connection the request may ride.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "http/headers.h"
#include "http/http_client.h"
#include "http/redirects.h"

namespace hn {

/// Whatever a transport would be unable to put on the wire unambiguously: a method or header
/// name that is no token, a line break or NUL in a header value.
Status<HttpError> checkRequest(const HttpRequest& request);

/// Whether a URL can go on the request line as written: no blank and no control character.
Status<> checkSendable(std::string_view url);

/// The header lines of `hop` (to `url`) as they go out: the caller's in order, an empty
/// User-Agent left out (so none at all); then, when the URL has user information and the caller
/// gave no Authorization line, its user and password as Basic credentials; then the gzip offer
/// when `offerGzip`, then "Connection: close" when the request closes its connection and the
/// caller gave no Connection line.
HeaderList wireHeaders(const Hop& hop, const Url& url, bool offerGzip);

/// The body that goes out: the caller's, or none; a POST, PUT or PATCH without one goes with an
/// empty body, and so with "Content-Length: 0", as servers expect of those methods.
const std::string* wireBody(const Hop& hop);

/// Whether a request may ride a connection kept from an earlier one, at the risk that the
/// server closes it meanwhile and the request has to go once more on a new one: only the safe
/// methods, which change nothing on the server, and never when the request closes its
/// connection. Every other request gets a connection of its own, opened for it.
bool mayRideKeptConnection(const Hop& hop);

}  // namespace hn
