#include "http/http_client.h"

#include <new>

#include "base/text.h"
#include "base/url.h"
#include "http/redirects.h"
#include "http/reply_reader.h"
#include "http/request_shape.h"
#include "http/transport.h"

namespace hn {
namespace {

using SteadyClock = std::chrono::steady_clock;

/// `Method "url": cause`, the method with only its first letter upper case ("GET" for none),
/// the URL redacted. The URL is the tool's own words unless a peer's redirect named it.
HttpError transportError(std::string_view method, std::string_view url, const ComposedText& cause,
                         TransportHint hint = TransportHint::kNone, bool urlFromPeer = false) {
  std::string word = asciiLower(method.empty() ? std::string_view("GET") : method);
  if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  ComposedText text = own(word + " ");
  if (urlFromPeer) {
    text.appendOutside(quoted(redactedUrl(url)));
  } else {
    text.appendOwn(quoted(redactedUrl(url)));
  }
  text += ": ";
  text += cause;
  return HttpError{HttpError::Kind::kTransport, std::move(text), hint};
}

HttpError buildError(ComposedText text) {
  return HttpError{HttpError::Kind::kBuild, std::move(text)};
}

HttpError readError(ComposedText text) {
  return HttpError{HttpError::Kind::kReadBody, std::move(text)};
}

// A parsed URL that a request can go to, and its origin.
struct Target {
  Url url;
  UrlOrigin origin;
};

// Build errors for the caller's URL; a redirect's target frames them as a transport error.
Result<Target, HttpError> targetOf(std::string_view method, std::string_view url) {
  auto parsed = parseUrl(url);
  if (!parsed) return buildError(std::move(parsed).error().text);
  const std::string scheme = asciiLower(parsed->scheme);
  if (!isHttpScheme(scheme)) {
    return transportError(method, url, "unsupported protocol scheme " + quoted(scheme));
  }
  const auto refuse = [&](const Error& error) {
    return buildError("parse " + quoted(redactedUrl(url)) + ": " + error.text);
  };
  if (auto sendable = checkSendable(url); !sendable) return refuse(sendable.error());
  auto origin = originOf(*parsed, url);
  if (!origin) return refuse(origin.error());
  return Target{std::move(*parsed), std::move(*origin)};
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  return std::string(headerValue(headers, name));
}

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
  const auto start = SteadyClock::now();
  int status = 0;
  WireEvents events;
  auto result = [&]() -> Result<HttpResponse, HttpError> {
    try {
      return exchange(request, status, events);
    } catch (const std::bad_alloc&) {
      return transportError(request.method, request.url, "out of memory");
    }
  }();
  if (observer_) {
    ExchangeRecord record;
    record.method = request.method;
    record.url = request.url;
    record.status = result ? result->status : status;
    record.error = result ? nullptr : &result.error();
    record.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    record.nothingSent = !events.requestSent;
    record.bytesSent = request.body && events.requestSent ? request.body->size() : 0;
    record.addressesTried = &events.addressesTried;
    record.peer = events.peer;
    if (result) {
      record.bytesReceived = result->body.size();
      record.body = result->body;
    }
    observer_->onExchange(record);
  }
  return result;
}

Result<HttpResponse, HttpError> HttpClient::exchange(const HttpRequest& request, int& status,
                                                     WireEvents& events) {
  if (auto checked = checkRequest(request); !checked) return std::move(checked).error();
  auto target = targetOf(request.method, request.url);
  if (!target) return std::move(target).error();
  if (!transport_) transport_ = HttpTransport::Create(settings_);
  Hop hop{request.method, request.url, request.headers, request.body ? &*request.body : nullptr,
          request.closeConnection};
  const auto deadline = SteadyClock::now() + settings_.timeout;
  for (int redirects = 0;; ++redirects) {
    auto reply = sendHop(hop, target->url, deadline, status, events);
    if (!reply) {
      HttpError& error = reply.error();
      // A URL that only the platform refuses, reached through a redirect.
      if (redirects > 0 && error.kind == HttpError::Kind::kBuild) {
        error = transportError(hop.method, hop.url, error.text, TransportHint::kNone, true);
      }
      return std::move(reply).error();
    }
    const std::string_view location = headerValue(reply->headers, "Location");
    if (!isRedirect(reply->status) || location.empty()) return reply;
    std::string next = resolveReference(hop.url, location);
    if (redirects >= settings_.maxRedirects) {
      return transportError(hop.method, next,
                            own("stopped after " + std::to_string(redirects) + " redirects"),
                            TransportHint::kNone, true);
    }
    auto nextTarget = targetOf(hop.method, next);
    if (!nextTarget) {
      HttpError& error = nextTarget.error();
      if (error.kind == HttpError::Kind::kBuild)
        error = transportError(hop.method, next, error.text, TransportHint::kNone, true);
      return std::move(nextTarget).error();
    }
    const bool sameOrigin = target->origin == nextTarget->origin;
    Hop following = followRedirect(hop, reply->status, std::move(next), sameOrigin);
    if (auto refusal =
            redirectRefusal(target->origin, nextTarget->origin, following, reply->status)) {
      return transportError(hop.method, hop.url, *refusal, TransportHint::kNone, hop.urlFromPeer);
    }
    following.urlFromPeer = true;
    hop = std::move(following);
    target = std::move(nextTarget);
  }
}

Result<HttpResponse, HttpError> HttpClient::sendHop(const Hop& hop, const Url& url,
                                                    SteadyClock::time_point deadline, int& status,
                                                    WireEvents& events) {
  const GzipDecoding gzip = transport_->gzipDecoding();
  ReplyCoding coding = ReplyCoding::kNoneOffered;
  if (hasHeader(hop.headers, "Accept-Encoding")) {
    coding = ReplyCoding::kAsSent;
  } else if (gzip == GzipDecoding::kByClient) {
    coding = ReplyCoding::kDecodeGzip;
  } else if (gzip == GzipDecoding::kByTransport) {
    coding = ReplyCoding::kDecodedByTransport;
  }
  const HeaderList headers = wireHeaders(hop, url, coding == ReplyCoding::kDecodeGzip);
  WireRequest wire;
  wire.method = hop.method;
  wire.url = &url;
  wire.urlText = hop.url;
  wire.headers = &headers;
  wire.body = wireBody(hop);
  wire.acceptGzip = coding == ReplyCoding::kDecodedByTransport;
  wire.reuseConnection = mayRideKeptConnection(hop);
  wire.keepConnection = wire.reuseConnection;
  wire.deadline = deadline;
  wire.events = &events;
  for (;;) {
    status = 0;
    events.requestSent = false;
    if (SteadyClock::now() >= deadline) {
      return transportError(hop.method, hop.url, timeLimitRanOut(settings_.timeout),
                            TransportHint::kTimedOut, hop.urlFromPeer);
    }
    ReplyReader reader(settings_.maxReplyBody, coding, hop.method == "HEAD");
    auto sent = transport_->exchange(wire, reader);
    status = reader.status();
    if (sent) {
      auto reply = reader.finish();
      if (!reply) return readError(std::move(reply).error());
      return std::move(*reply);
    }
    WireFailure& failure = sent.error();
    switch (failure.kind) {
      case WireFailure::Kind::kKeptConnectionLost:
        // Nothing of the reply came: a safe request goes once more, on a new connection.
        if (wire.reuseConnection) {
          wire.reuseConnection = false;
          continue;
        }
        failure.cause = FailureCause::kClosedWithoutReply;
        break;
      case WireFailure::Kind::kUrlRefused:
        return buildError("parse " + quoted(redactedUrl(hop.url)) + ": " + failure.detail);
      case WireFailure::Kind::kStoppedByReader:
        return readError(reader.error());
      case WireFailure::Kind::kFailed:
        break;
    }
    if (reader.headComplete()) {
      if (failure.cause == FailureCause::kClosedWithoutReply ||
          failure.cause == FailureCause::kConnectionReset) {
        failure.cause = FailureCause::kBodyCut;
      }
      return readError(failureWords(failure, settings_.timeout));
    }
    return transportError(hop.method, hop.url, failureWords(failure, settings_.timeout),
                          hintFor(failure.cause), hop.urlFromPeer);
  }
}

}  // namespace hn
