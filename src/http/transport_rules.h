// What both platform transports do alike: how a failed exchange is named, which redirects are
// followed and how, which requests may be sent twice, how a reply body is held, and which
// replies count as compressed.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_client.h"
#include "http/transport.h"

namespace hn {

/// The cause of an exchange that took longer than the whole-exchange `limit`.
std::string timeLimitRanOut(std::chrono::milliseconds limit);

/// `text` without the blanks (spaces and tabs) at its ends, as header values are read.
std::string_view trimBlanks(std::string_view text);

/// `Method "url": cause`, the method with only its first letter upper case ("GET" for none),
/// the URL redacted.
std::string transportErrorText(std::string_view method, std::string_view url,
                               std::string_view cause);

/// A kTransport error framed by transportErrorText.
HttpError transportError(std::string_view method, std::string_view url, std::string_view cause,
                         TransportHint hint = TransportHint::kNone);

/// Whether `status` asks the client to go elsewhere.
bool isRedirect(long status);

/// Whether a request may go out a second time after its connection broke before any reply:
/// only the safe methods, which change nothing on the server.
bool isReplayable(std::string_view method);

/// Removes every header named in `names` (compared without regard to case).
void removeHeaders(HeaderList& headers, std::initializer_list<std::string_view> names);

/// Whether `headers` hold one named `name` (compared without regard to case).
bool hasHeader(const HeaderList& headers, std::string_view name);

/// The first value of header `name` in `headers` (compared without regard to case), or empty.
std::string_view headerValue(const HeaderList& headers, std::string_view name);

/// Scheme, host and port of an absolute URL: what must match for two URLs to share an origin.
struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for a scheme other than http and https
  int port = 0;        // the scheme's default when the URL names none
  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

/// The origin of `url`, or why `url` is not an absolute URL. Any scheme parses; only http and
/// https URLs are taken apart further.
Result<UrlOrigin> parseOrigin(std::string_view url);

/// Whether the scheme is one that the transports speak.
bool isHttpScheme(std::string_view scheme);

/// The absolute form of a Location value relative to `base`, an absolute http(s) URL, as
/// RFC 3986 resolves it; the fragment is dropped.
std::string resolveReference(std::string_view base, std::string_view reference);

/// The request that follows redirect `status` to `location`, as browsers make it: a POST after
/// 301 or 302, and anything but HEAD after 303, becomes a GET without body. Credentials and
/// cookies stay at their origin.
HttpHop followRedirect(const HttpHop& hop, long status, std::string location, bool sameOrigin);

/// Why following redirect `status` from `from` to `next` (at `to`) is refused, or nothing: it
/// would leave TLS, or resend the request body to another origin.
std::optional<std::string> redirectRefusal(const UrlOrigin& from, const UrlOrigin& to,
                                           const HttpHop& next, long status);

/// Whether the reply with `headers` has a gzip-compressed body.
bool isGzip(const HeaderList& headers);

/// A reply body as it arrives: at most `limit` bytes are held, and running out of memory is an
/// error instead of an abort.
class ReplyBody {
 public:
  explicit ReplyBody(std::size_t limit) : limit_(limit) {}
  /// Appends `bytes`; false, with error() set, when the body would pass the limit or memory
  /// ran out. The bytes held are then released.
  bool append(std::string_view bytes);
  /// Makes room for a body of `size` bytes, as the peer announced; false, with error() set,
  /// when that passes the limit.
  bool expect(std::size_t size);
  /// Records that memory ran out, for the callers that caught it.
  void outOfMemory();
  /// Why the body was refused; empty while it was not.
  const std::string& error() const { return error_; }
  std::size_t size() const { return text_.size(); }
  std::string_view text() const { return text_; }
  /// The body, moved out.
  std::string take() { return std::move(text_); }

 private:
  bool refuse(std::string_view why);

  std::size_t limit_;
  std::string text_;
  std::string error_;
};

}  // namespace hn
