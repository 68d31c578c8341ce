// What HttpClient asks of a platform transport: one request on the wire and its reply. The
// client keeps the rules that do not depend on the platform (redirects, schemes, the trace).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http/http_client.h"

namespace hn {

/// One request as it goes out: the caller's, or the one that follows a redirect.
struct HttpHop {
  std::string method;
  std::string url;  // an absolute http or https URL, sent as it is
  HeaderList headers;
  const std::string* body = nullptr;  // the caller's body, never copied; nullptr: none
  bool closeConnection = false;
  std::chrono::steady_clock::time_point deadline;  // of the whole exchange
};

/// One platform transport. A transport keeps connections alive between calls unless a request
/// asks for its connection to be closed, and never uses a kept connection that the server
/// closed meanwhile.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  /// Sends `hop` once and reads its reply, redirects included (the body of a redirect may be
  /// left unread). `status` receives the reply's status as soon as its status line arrived,
  /// also when its body then fails.
  virtual Result<HttpResponse, HttpError> send(const HttpHop& hop, int& status) = 0;
  /// The platform's transport with `settings`; cheap, sets nothing up before the first send.
  static std::unique_ptr<HttpTransport> Create(const HttpSettings& settings);
};

}  // namespace hn
