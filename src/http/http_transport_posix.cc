// The POSIX transport: HTTP/1.1 over TCP, and over OpenSSL's TLS for https, one request per
// call. It keeps the connection of the last request that allows it, and one TLS context whose
// sessions let every connection to a host after the first resume. The trust anchors are read by
// the first exchange that needs them.
#include <mutex>
#include <optional>

#include "base/text.h"
#include "http/connection.h"
#include "http/transport.h"

namespace hn {
namespace {

WireFailure failure(FailureCause cause, std::string detail = {}) {
  return WireFailure{WireFailure::Kind::kFailed, cause, std::move(detail)};
}

// Where a request goes.
struct Endpoint {
  bool secure = false;
  std::string host;  // without the brackets of an IPv6 literal
  int port = 0;
  std::string key;  // what a kept connection and a TLS session are kept under
};

Endpoint endpointOf(const Url& url) {
  Endpoint endpoint;
  endpoint.secure = equalsIgnoringCase(url.scheme, "https");
  endpoint.host = asciiLower(url.hostname());
  const std::string_view port = url.port();
  endpoint.port = port.empty() ? (endpoint.secure ? 443 : 80) : std::stoi(std::string(port));
  endpoint.key = std::string(endpoint.secure ? "https://" : "http://") + endpoint.host + ":" +
                 std::to_string(endpoint.port);
  return endpoint;
}

// The request line, Host, the client's header lines, the body's length and the body, as they
// go out: in one piece, so that a small request takes one TLS record and one segment.
std::string requestBytes(const WireRequest& request) {
  const Url& url = *request.url;
  std::string head(request.method);
  head += ' ';
  head += url.path.empty() ? "/" : url.path;
  if (!url.rawQuery.empty()) head += "?" + url.rawQuery;
  head += " HTTP/1.1\r\nHost: " + url.host + "\r\n";
  for (const auto& [name, value] : *request.headers) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (request.body) head += "Content-Length: " + std::to_string(request.body->size()) + "\r\n";
  head += "\r\n";
  if (request.body) head += *request.body;
  return head;
}

// Whether a failure on a kept connection means it had been closed before the request reached
// anything that could act on it.
bool isGone(const WireFailure& failure) {
  return failure.kind == WireFailure::Kind::kFailed &&
         (failure.cause == FailureCause::kConnectionReset ||
          failure.cause == FailureCause::kClosedWithoutReply);
}

WireFailure keptConnectionLost() {
  return WireFailure{WireFailure::Kind::kKeptConnectionLost, FailureCause::kClosedWithoutReply, {}};
}

class PosixTransport final : public HttpTransport {
 public:
  explicit PosixTransport(const HttpSettings& settings) : settings_(settings) {}

  GzipDecoding gzipDecoding() override { return GzipDecoding::kByClient; }

  Status<WireFailure> exchange(const WireRequest& request, ReplySink& sink) override {
    const std::lock_guard lock(mutex_);  // one exchange at a time
    const Endpoint endpoint = endpointOf(*request.url);
    auto taken = connectionFor(request, endpoint);
    if (!taken) return std::move(taken).error();
    auto [connection, kept] = std::move(*taken);
    connection->setDeadline(request.deadline);
    request.events->peer = addressText(connection->peer());

    auto sent = connection->write(requestBytes(request));
    if (!sent) return kept && isGone(sent.error()) ? keptConnectionLost() : std::move(sent).error();
    request.events->requestSent = true;
    ReplyEnd end;
    auto read = readReply(*connection, request.method == "HEAD", sink, end);
    if (!read) {
      if (kept && !end.anyByte && isGone(read.error())) return keptConnectionLost();
      return read;
    }
    // A new kept connection retires the older one.
    if (request.keepConnection && end.reusable) kept_ = Kept{endpoint.key, std::move(connection)};
    return Ok;
  }

 private:
  struct Kept {
    std::string key;
    std::unique_ptr<Connection> connection;
  };
  struct Taken {
    std::unique_ptr<Connection> connection;
    bool kept = false;  // it carried an earlier request
  };

  // The kept connection when the request may ride it, else a new one.
  Result<Taken, WireFailure> connectionFor(const WireRequest& request, const Endpoint& endpoint) {
    if (request.reuseConnection && kept_ && kept_->key == endpoint.key) {
      std::unique_ptr<Connection> connection = std::move(kept_->connection);
      kept_.reset();
      // Closed by the server while it idled: nothing of the request is sent.
      if (connection->closedWhileIdle()) return keptConnectionLost();
      return Taken{std::move(connection), true};
    }
    TlsContext* tls = nullptr;
    if (endpoint.secure) {
      if (!tls_) {
        auto created = TlsContext::Create(settings_);
        if (!created) return failure(FailureCause::kOther, std::move(created).error());
        tls_ = std::move(*created);
      }
      tls = tls_.get();
    }
    auto opened = Connection::open(resolver_, endpoint.host, endpoint.port, tls, endpoint.key,
                                   request.deadline, request.events->addressesTried);
    if (!opened) return std::move(opened).error();
    return Taken{std::move(*opened), false};
  }

  HttpSettings settings_;
  std::mutex mutex_;
  Resolver resolver_;
  std::unique_ptr<TlsContext> tls_;
  std::optional<Kept> kept_;  // after tls_: closed first
};

}  // namespace

std::unique_ptr<HttpTransport> HttpTransport::Create(const HttpSettings& settings) {
  return std::make_unique<PosixTransport>(settings);
}

}  // namespace hn
