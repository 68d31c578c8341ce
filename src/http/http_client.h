// The one HTTP client of the process and the request and reply values it exchanges. The
// transport behind it is libcurl on Linux and WinHTTP on Windows; no caller sees which.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace hn {

/// Header lines in the order they are sent: (name, value).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;
  HeaderList headers;               // sent as given, after the transport's own
  std::optional<std::string> body;  // absent: no body; present (even empty): sent with its length
  bool closeConnection = false;     // "Connection: close", and the connection is not kept
  friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

struct HttpResponse {
  int status = 0;
  std::string statusText;  // the status line after the protocol version: "409 Conflict"
  HeaderList headers;      // of the final reply, in received order
  std::string body;        // whole, already decompressed

  /// The first value of header `name` (compared without regard to case), or empty text.
  std::string header(std::string_view name) const;
};

/// What a failed exchange suggests checking, for a hint line beside the failure.
enum class TransportHint {
  kNone,
  kUntrustedCertificate,
  kCertificateMismatch,
  kCertificateExpired,
  kConnectionRefused,
  kHostNotResolved,
  kTimedOut,
};

/// Why an exchange gave no reply.
struct HttpError {
  enum class Kind {
    kBuild,      // the request could not be built; nothing was sent
    kTransport,  // no reply: connection, TLS, time limit, redirect refused or over the limit
    kReadBody,   // a reply began but its body could not be read to its end, or was too large
    kStale,      // a kept connection turned out unfit before anything was sent (transport only)
  };
  Kind kind = Kind::kTransport;
  std::string text;  // kTransport: `Method "url": cause`; otherwise the cause alone
  TransportHint hint = TransportHint::kNone;
};

/// Fixed settings of the process's client.
struct HttpSettings {
  std::chrono::milliseconds timeout{30'000};  // the whole exchange, redirects and body included
  int maxRedirects = 10;
  /// Extra trust anchors (PEM file) besides the system store; set only by tests.
  std::string extraCaFile;
  /// The largest reply body taken, counted after decompression.
  std::size_t maxReplyBody = std::size_t{64} << 20;
  /// A kept connection idle for longer is not used for a request that must not be sent twice:
  /// the longer a connection idles, the likelier the server is about to close it.
  std::chrono::milliseconds unsafeReuseIdleLimit{2'000};
};

/// One finished exchange (after redirects), as the trace shows it.
struct ExchangeRecord {
  std::string_view method;
  std::string_view url;  // the request's URL as given (not redacted: the observer redacts)
  int status = 0;        // 0 when no reply arrived
  const HttpError* error = nullptr;  // set when the exchange failed
  std::chrono::milliseconds elapsed{0};
  std::size_t bytesSent = 0;      // request body bytes
  std::size_t bytesReceived = 0;  // decoded reply body bytes
  std::string_view body;          // the decoded reply body (empty when none)
};

class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  virtual void onExchange(const ExchangeRecord& record) = 0;  // called on the sending thread
};

class HttpTransport;

/// The process's HTTP client, shared by reference by the hand-written REST calls and the vault
/// API client. Single-attempt: nothing is ever retried. Making one costs next to nothing; the
/// transport and its trust anchors are set up by the first exchange that needs them.
class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpSettings& settings() const { return settings_; }

  /// Tells `observer` (nullptr: nobody) of every later exchange.
  void setObserver(ExchangeObserver* observer) { observer_ = observer; }

  /// Sends `request` once and reads the whole reply.
  Result<HttpResponse, HttpError> send(const HttpRequest& request);

 private:
  Result<HttpResponse, HttpError> exchange(const HttpRequest& request, int& status);

  HttpSettings settings_;
  std::unique_ptr<HttpTransport> transport_;
  ExchangeObserver* observer_ = nullptr;
};

}  // namespace hn
