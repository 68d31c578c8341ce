/*
 * Turns one HttpClient exchange into a body or a ready error text. Caller headers are laid over
 * the fixed User-Agent, the request is sent once, and then transport failure, wrong status and
 * success are told apart in that order.
 */
#include "http/exchange.h"

#include "base/text.h"
#include "redact/mask.h"

namespace hn {
namespace {

// This path names the client by its own product token; the vault API client sends none.
constexpr std::string_view kUserAgent = "hnctl";

// Names are compared exactly, so both sides must be canonical: a caller's "user-agent" arrives as
// "User-Agent" and replaces the default value instead of adding a second line.
void setHeader(HeaderList& headers, std::string name, std::string value) {
  for (auto& header : headers) {
    if (header.first == name) {
      header.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

Result<std::string> DoRequestWithRetry(HttpClient& httpClient, std::string_view method,
                                       std::string_view url, std::optional<std::string> bodyStr,
                                       const HeaderMap* headers, int expStatusCode) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.body = std::move(bodyStr);
  request.closeConnection = true;
  request.headers.emplace_back("User-Agent", kUserAgent);
  if (headers) {
    for (const auto& [name, value] : *headers)
      setHeader(request.headers, canonicalHeaderName(name), value);
  }

  auto reply = httpClient.send(request);
  if (!reply) {
    const HttpError& error = reply.error();
    if (error.kind == HttpError::Kind::kReadBody) {
      return Error{"read body failed. error: " + error.text};
    }
    return Error{error.text};
  }
  if (reply->status != expStatusCode) {
    ComposedText text = own("Unexpected StatusCode " + std::to_string(reply->status) + ", ");
    // The message takes its masked text from the body here, before the next line moves the body
    // into the error.
    text.appendOutside(redact::shownBody(reply->body));
    return Error{std::move(text), reply->status, std::move(reply->body)};
  }
  return std::move(reply->body);
}

}  // namespace hn
