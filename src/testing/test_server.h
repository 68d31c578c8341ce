// Loopback HTTP(S) servers for tests: bound to port 0 on 127.0.0.1, served on their own thread,
// recording every request they read and answering through a handler.
#pragma once

#include <functional>
#include <memory>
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
  HeaderList headers;         // Content-Length is added unless present
  std::string body;
};

using Handler = std::function<CannedReply(const RecordedRequest&)>;

class TestServer {
 public:
  enum class Scheme { kHttps, kHttp };
  explicit TestServer(Handler handler, Scheme scheme = Scheme::kHttps);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  /// "https://localhost:PORT" (or http), without a trailing "/".
  std::string baseUrl() const;
  int port() const;
  std::vector<RecordedRequest> requests() const;
  int connectionsAccepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The PEM file of the test CA that signed the servers' certificate.
std::string testCaFile();

/// Client settings that trust the test CA.
HttpSettings testHttpSettings();

}  // namespace hn::testing
