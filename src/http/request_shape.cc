/*
 * Checks a request before it is sent and works out what one hop puts on the wire: its header
 * lines, its body and whether it may use a kept connection. The functions share no state and do
 * not call one another. wireHeaders copies names and values unchecked, so checkRequest has to come
 * first.
 */
#include "http/request_shape.h"

#include "base/base64.h"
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
  // The length 3 is needed because the set contains a NUL, where a plain literal would end and
  // leave NUL unsearched.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpError buildError(std::string text) {
  return HttpError{HttpError::Kind::kBuild, std::move(text)};
}

}  // namespace

Status<HttpError> checkRequest(const HttpRequest& request) {
  if (!isToken(request.method)) return buildError("invalid method " + quoted(request.method));
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return buildError("invalid header field name " + quoted(name));
    if (!isSafeHeaderValue(value)) {
      // Names the header but leaves out its value, which may be a credential.
      return buildError("invalid header field value for " + quoted(name));
    }
  }
  return Ok;
}

Status<> checkSendable(std::string_view url) {
  for (const char c : url) {
    // Where char is signed, bytes from 0x80 up would be negative and be refused as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return Error{"invalid character " + quoted(std::string_view(&c, 1)) + " in URL"};
    }
  }
  return Ok;
}

HeaderList wireHeaders(const Hop& hop, const Url& url, bool offerGzip) {
  HeaderList lines;
  // Room for the three lines that may be added below.
  lines.reserve(hop.headers.size() + 3);
  for (const auto& line : hop.headers) {
    // An empty User-Agent means that none is sent.
    if (line.second.empty() && equalsIgnoringCase(line.first, "User-Agent")) continue;
    lines.push_back(line);
  }
  if (!url.userinfo.empty() && !hasHeader(hop.headers, "Authorization")) {
    const std::string_view userinfo =
        std::string_view(url.userinfo).substr(0, url.userinfo.size() - 1);  // without its "@"
    // Splits before decoding, so an encoded colon does not split: "user:p%3Aq" becomes "user:p:q",
    // and "user" alone becomes "user:".
    const auto colon = userinfo.find(':');
    const std::string credentials =
        percentDecoded(userinfo.substr(0, colon)) + ":" +
        (colon == std::string_view::npos ? "" : percentDecoded(userinfo.substr(colon + 1)));
    lines.emplace_back("Authorization", "Basic " + base64(credentials));
  }
  if (offerGzip) lines.emplace_back("Accept-Encoding", "gzip");
  if (hop.closeConnection && !hasHeader(hop.headers, "Connection")) {
    lines.emplace_back("Connection", "close");
  }
  return lines;
}

const std::string* wireBody(const Hop& hop) {
  // Static, so the pointer returned below stays valid. An empty body differs from null, which
  // means no body at all.
  static const std::string kEmpty;
  if (hop.body) return hop.body;
  const bool sendsBody = hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
  return sendsBody ? &kEmpty : nullptr;
}

bool mayRideKeptConnection(const Hop& hop) {
  if (hop.closeConnection) return false;
  const std::string_view method = hop.method;
  // A server may close a kept connection just as a request goes out, leaving it unclear whether
  // the request was handled. These methods only read, so sending them again does no harm.
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

}  // namespace hn
