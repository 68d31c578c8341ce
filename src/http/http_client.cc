#include "http/http_client.h"

#include "base/text.h"

namespace hn {
namespace {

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

// Whatever a transport would be unable to put on the wire unambiguously.
Status<HttpError> checkRequest(const HttpRequest& request) {
  const auto buildError = [](std::string text) {
    return HttpError{HttpError::Kind::kBuild, std::move(text)};
  };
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
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

HttpClient::HttpClient(HttpSettings settings)
    : settings_(std::move(settings)), transport_(HttpTransport::Create(settings_)) {}

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
  if (auto checked = checkRequest(request); !checked) return std::move(checked).error();
  return transport_->send(request);
}

}  // namespace hn
