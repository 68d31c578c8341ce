// Loopback HTTP(S) servers for tests: bound to port 0 on 127.0.0.1, served on their own thread,
// recording every request they read and answering through a handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace hn::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line: path and query
  HeaderList headers;  // as received, in order
  std::string body;    // read by Content-Length (or chunked), whatever the method
  int connection = 0;  // which accepted connection carried it, counted from 1

  /// The first value of header `name` (case-insensitive), or empty text.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct CannedReply {
  int status = 200;
  std::string reason = "OK";  // sent as given on the status line
  HeaderList headers;         // Content-Length is added unless present (or Transfer-Encoding is)
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before anything of the reply is written
  /// When set, these bytes are written instead of the reply above, verbatim, and the connection
  /// is closed: truncated bodies, interim 1xx replies, bad encodings, bare closes.
  std::optional<std::string> raw;
  /// When set, the connection is reset (TCP RST) after `raw`, if any, is written; nothing else
  /// is sent. Data already written may never reach the client.
  bool reset = false;
};

using Handler = std::function<CannedReply(const RecordedRequest&)>;

class TestServer {
 public:
  enum class Scheme { kHttps, kHttp };
  /// The certificate an https server presents; all but kUntrustedCa are signed by the test CA.
  enum class Certificate {
    kLocalhost,    // DNS localhost and IP 127.0.0.1
    kOtherHost,    // another host name only
    kExpired,      // localhost, expired long ago
    kUntrustedCa,  // localhost, signed by a CA that no test trusts
    kCnOnly,       // CN=localhost and no subject alternative name
    // localhost with an RSA key, on a TLS 1.2 server that offers only RSA key exchange
    // (AES128-GCM-SHA256): no forward secrecy
    kRsaKeyExchangeOnly,
    // localhost, signed by an intermediate CA that testChainRootFile() signed: sent with the
    // intermediate, or without it as a misconfigured server does
    kWithIntermediate,
    kWithoutIntermediate,
  };
  /// How the server ends a kept connection that idled for too long.
  enum class IdleEnding {
    kCloseNotify,  // TLS close_notify, then the TCP stream both ways, as nginx does (http: FIN)
    kFin,          // the TCP stream both ways, without close_notify
    kReset,        // a TCP reset
  };
  /// Starts listening at once; aborts the test process if the server cannot start.
  explicit TestServer(Handler handler, Scheme scheme = Scheme::kHttps,
                      Certificate certificate = Certificate::kLocalhost);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  /// "https://localhost:PORT" (or http), without a trailing "/".
  std::string baseUrl() const;
  int port() const;
  /// Every request read so far, in arrival order; a request is recorded before it is answered.
  std::vector<RecordedRequest> requests() const;
  int connectionsAccepted() const;

  /// From now on, ends every connection that stays idle for `after` once a reply was written
  /// on it, the way servers with a short keep-alive time do.
  void endIdleConnections(std::chrono::milliseconds after,
                          IdleEnding how = IdleEnding::kCloseNotify);
  /// How many connections the server ended because they idled.
  int idleConnectionsEnded() const;
  /// TLS handshakes completed so far, and how many of them resumed an earlier session.
  int tlsHandshakes() const;
  int tlsResumed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The PEM file of the test CA that signed the servers' certificate.
std::string testCaFile();

/// The PEM file of the CA above the intermediate of kWithIntermediate and kWithoutIntermediate.
std::string testChainRootFile();

/// Client settings that trust the test CA.
HttpSettings testHttpSettings();

}  // namespace hn::testing
