// What HttpClient asks of a platform transport: one request on the wire and its reply handed on
// as it arrives. The client keeps every rule that does not depend on the platform (which
// connection a request may use, the header lines, redirects, the reply's limit and decoding).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "http/failure.h"
#include "http/headers.h"
#include "http/wire_events.h"

namespace hn {

struct HttpSettings;

/// One request as it goes on the wire.
struct WireRequest {
  std::string_view method;
  const Url* url = nullptr;  // an absolute http or https URL with a host, sent as it is
  std::string_view urlText;  // the same URL as text
  /// Every header line to send, in order, besides Host and Content-Length, which the transport
  /// writes; nothing else is added.
  const HeaderList* headers = nullptr;
  const std::string* body = nullptr;  // nullptr: no body and no Content-Length
  bool acceptGzip = false;            // the transport makes the gzip offer itself (kByTransport)
  bool reuseConnection = false;       // may ride a kept connection; otherwise it gets a new one
  bool keepConnection = false;        // the connection may be kept for later requests
  std::chrono::steady_clock::time_point deadline;  // of the whole exchange
  WireEvents* events = nullptr;                    // never nullptr: the transport tells here
};

/// Takes a reply as the transport receives it.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  /// One line of a reply head without its line end: the status line first, then the header
  /// lines, then an empty line. Interim replies come first, each a head of its own. False
  /// stops the exchange.
  virtual bool headLine(std::string_view line) = 0;
  /// The length of the final reply's body as its framing delimits it, when a length does; it
  /// comes after the head. False stops the exchange.
  virtual bool bodyLength(std::size_t length) = 0;
  /// The next bytes of the final reply's body. False stops the exchange.
  virtual bool bodyBytes(std::string_view bytes) = 0;
};

/// Who decodes a gzip body that the client asked for.
enum class GzipDecoding {
  kByClient,     // the client sends the offer and decodes
  kByTransport,  // the platform makes the offer and hands on the decoded body
  kNone,         // nobody can: no offer is made
};

/// One platform transport. It keeps a connection alive between requests that allow it, and
/// never sends a request twice: a request that rode a kept connection which turns out closed
/// before any byte of the reply comes back as kKeptConnectionLost, for the client to decide.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  /// Sends `request` once and hands the reply to `sink`.
  virtual Status<WireFailure> exchange(const WireRequest& request, ReplySink& sink) = 0;
  /// How this transport handles gzip.
  virtual GzipDecoding gzipDecoding() = 0;
  /// The platform's transport with `settings`; cheap, sets nothing up before the first send.
  static std::unique_ptr<HttpTransport> Create(const HttpSettings& settings);
};

}  // namespace hn
