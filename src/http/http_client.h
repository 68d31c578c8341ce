// The one HTTP client of the process and the request and reply values it exchanges. The
// transport behind it is HTTP/1.1 over OpenSSL on Linux and WinHTTP on Windows; no caller sees
// which.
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
#include "http/failure.h"
#include "http/headers.h"
#include "http/wire_events.h"

namespace hn {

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

/// Why an exchange gave no reply.
struct HttpError {
  enum class Kind {
    kBuild,      // the request could not be built; nothing was sent
    kTransport,  // no reply: connection, TLS, time limit, redirect refused or over the limit
    kReadBody,   // a reply began but could not be read: its head was faulty, its body cut short,
                 // damaged or too large
  };
  Kind kind = Kind::kTransport;
  ComposedText text;  // kTransport: `Method "url": cause`; otherwise the cause alone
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
};

/// One finished exchange (after redirects), as the trace shows it.
struct ExchangeRecord {
  std::string_view method;
  std::string_view url;  // the request's URL as given (not redacted: the observer redacts)
  int status = 0;        // 0 when no reply arrived
  const HttpError* error = nullptr;  // set when the exchange failed
  std::chrono::milliseconds elapsed{0};
  std::size_t bytesSent = 0;      // request body bytes that went out
  std::size_t bytesReceived = 0;  // decoded reply body bytes
  std::string_view body;          // the decoded reply body (empty when none)
  bool nothingSent = false;       // the (last) request never went out whole
  /// The addresses that new connections were tried to, in order, with how each went.
  const std::vector<AddressTried>* addressesTried = nullptr;
  /// The address of the connection that carried the (last) request, when the platform tells.
  std::string_view peer = {};
};

class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  virtual void onExchange(const ExchangeRecord& record) = 0;  // called on the sending thread
};

class HttpTransport;
struct Hop;
struct Url;

/// The process's HTTP client, shared by reference by the hand-written REST calls and the vault
/// API client. It holds the rules of an exchange; a platform transport only moves the bytes.
/// Single attempt: a request goes out once, except that a safe one (GET, HEAD, OPTIONS, TRACE)
/// that rode a kept connection which the server had closed before any byte of the reply goes
/// once more on a new connection. Every other request gets a connection of its own, so that it
/// never meets a kept connection closing under it. Making one costs next to nothing; the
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
  Result<HttpResponse, HttpError> exchange(const HttpRequest& request, int& status,
                                           WireEvents& events);
  Result<HttpResponse, HttpError> sendHop(const Hop& hop, const Url& url,
                                          std::chrono::steady_clock::time_point deadline,
                                          int& status, WireEvents& events);

  HttpSettings settings_;
  std::unique_ptr<HttpTransport> transport_;
  ExchangeObserver* observer_ = nullptr;
};

}  // namespace hn
