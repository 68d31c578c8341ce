// The one HTTP client of the process and the request and reply values it exchanges. The
// transport behind it is libcurl on Linux and WinHTTP on Windows; no caller sees which.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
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

/// Why an exchange gave no reply.
struct HttpError {
  enum class Kind {
    kBuild,      // the request could not be built; nothing was sent
    kTransport,  // no reply: connection, TLS, time limit, redirect limit
    kReadBody,   // a reply began but its body could not be read to its end
    kStale,      // a kept connection turned out closed before anything was sent (transport only)
  };
  Kind kind = Kind::kTransport;
  std::string text;  // kTransport: `Method "url": cause`; otherwise the cause alone
};

/// Fixed settings of the process's client.
struct HttpSettings {
  std::chrono::milliseconds timeout{30'000};  // the whole exchange, redirects and body included
  int maxRedirects = 10;
  /// Extra trust anchors (PEM file) besides the system store; set only by tests.
  std::string extraCaFile;
};

/// One platform transport. A transport keeps connections alive between calls unless a request
/// asks for its connection to be closed.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Result<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
  /// The platform's transport with `settings`.
  static std::unique_ptr<HttpTransport> Create(const HttpSettings& settings);
};

/// The process's HTTP client, shared by reference by the hand-written REST calls and the vault
/// API client. Single-attempt: nothing is ever retried.
class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  const HttpSettings& settings() const { return settings_; }

  /// Sends `request` once and reads the whole reply.
  Result<HttpResponse, HttpError> send(const HttpRequest& request);

 private:
  HttpSettings settings_;
  std::unique_ptr<HttpTransport> transport_;
};

}  // namespace hn
