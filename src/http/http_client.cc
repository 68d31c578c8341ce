#include "http/http_client.h"

#include <new>

#include "base/text.h"
#include "base/url.h"
#include "http/transport.h"
#include "http/transport_rules.h"

namespace hn {
namespace {

using SteadyClock = std::chrono::steady_clock;

// RFC 9110 token characters, the only ones allowed in a method or a header name.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// A line break or NUL in a value would let it end the header and start another.
bool isSafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpError buildError(std::string text) {
  return HttpError{HttpError::Kind::kBuild, std::move(text)};
}

// Whatever a transport would be unable to put on the wire unambiguously.
Status<HttpError> checkRequest(const HttpRequest& request) {
  if (!isToken(request.method)) return buildError("invalid method " + quoted(request.method));
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return buildError("invalid header field name " + quoted(name));
    if (!isSafeHeaderValue(value)) {
      return buildError("invalid header field value for " + quoted(name));
    }
  }
  return Ok;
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
  auto result = [&]() -> Result<HttpResponse, HttpError> {
    try {
      return exchange(request, status);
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
    record.bytesSent = request.body ? request.body->size() : 0;
    if (result) {
      record.bytesReceived = result->body.size();
      record.body = result->body;
    }
    observer_->onExchange(record);
  }
  return result;
}

Result<HttpResponse, HttpError> HttpClient::exchange(const HttpRequest& request, int& status) {
  if (auto checked = checkRequest(request); !checked) return std::move(checked).error();
  auto origin = parseOrigin(request.url);
  if (!origin) {
    return buildError("parse " + quoted(redactedUrl(request.url)) + ": " + origin.error().text);
  }
  if (!transport_) transport_ = HttpTransport::Create(settings_);
  HttpHop hop{request.method,          request.url,
              request.headers,         request.body ? &*request.body : nullptr,
              request.closeConnection, SteadyClock::now() + settings_.timeout};
  for (int redirects = 0;; ++redirects) {
    if (!isHttpScheme(origin->scheme)) {
      return transportError(hop.method, hop.url,
                            "unsupported protocol scheme " + quoted(origin->scheme));
    }
    if (SteadyClock::now() >= hop.deadline) {
      return transportError(hop.method, hop.url,
                            timeLimitRanOut(settings_.timeout) + " while following redirects",
                            TransportHint::kTimedOut);
    }
    status = 0;
    auto reply = transport_->send(hop, status);
    if (!reply) {
      HttpError& error = reply.error();
      // A URL that only the platform's parser refuses, reached through a redirect.
      if (redirects > 0 && error.kind == HttpError::Kind::kBuild) {
        error = transportError(hop.method, hop.url, error.text);
      }
      return std::move(reply).error();
    }
    const std::string_view location = headerValue(reply->headers, "Location");
    if (!isRedirect(reply->status) || location.empty()) return reply;
    std::string target = resolveReference(hop.url, location);
    if (redirects >= settings_.maxRedirects) {
      return transportError(hop.method, target,
                            "stopped after " + std::to_string(redirects) + " redirects");
    }
    auto next = parseOrigin(target);
    if (!next) return transportError(hop.method, target, next.error().text);
    HttpHop following = followRedirect(hop, reply->status, std::move(target), *origin == *next);
    if (auto refusal = redirectRefusal(*origin, *next, following, reply->status)) {
      return transportError(hop.method, hop.url, *refusal);
    }
    hop = std::move(following);
    origin = std::move(next);
  }
}

}  // namespace hn
