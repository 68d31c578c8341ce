/*
 * Builds an HttpResponse from the lines and body bytes that a transport hands over. headLine runs
 * a small state machine over atStatusLine_ and interim_, and the end of the final head decides
 * whether a gzip decoder stands between the incoming bytes and body_. A false from one of the
 * callbacks stops the exchange, with the reason kept in error_. finish() comes last and moves the
 * response out, so call it once.
 */
#include "http/reply_reader.h"

#include <charconv>
#include <new>
#include <utility>

#include "base/text.h"
#include "http/reply_framing.h"

namespace hn {
namespace {

// Matches a single coding, whatever its case and surrounding blanks; a list such as "gzip, br"
// does not count.
bool isGzip(const HeaderList& headers) {
  const std::string lower = asciiLower(trimBlanks(headerValue(headers, "Content-Encoding")));
  return lower == "gzip" || lower == "x-gzip";
}

std::optional<std::size_t> parseLength(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

}  // namespace

ReplyReader::ReplyReader(std::size_t limit, ReplyCoding coding, bool bodiless)
    : coding_(coding), bodiless_(bodiless), body_(limit) {}

bool ReplyReader::fail(std::string why) {
  // The first reason is kept. Returning false lets callers write `return fail(...)`.
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool ReplyReader::headLine(std::string_view line) {
  try {
    if (atStatusLine_) return readStatusLine(line);
    if (line.empty()) return endHead();
    addHeaderLine(response_.headers, line);
    return true;
  } catch (const std::bad_alloc&) {
    return fail("out of memory while reading the reply");
  }
}

// "HTTP/1.1 409 Conflict": interim replies (1xx) only announce the final one.
bool ReplyReader::readStatusLine(std::string_view line) {
  const auto space = line.find(' ');
  const std::string_view text = space == line.npos ? std::string_view() : line.substr(space + 1);
  const auto code = parseLength(text.substr(0, 3));
  // The character after the code must be a space: "HTTP/1.1 2000" would otherwise pass as 200. A
  // line without a space leaves the text empty and fails as well.
  if (!line.starts_with("HTTP/1.") || !code || *code < 100 || *code > 999 ||
      (text.size() > 3 && text[3] != ' ')) {
    return fail("malformed status line " + quoted(line));
  }
  // Nothing this client sends asks to switch protocols: what follows is not an HTTP reply.
  if (*code == 101) {
    return fail("unexpected 101 Switching Protocols: the request asked for no protocol switch");
  }
  atStatusLine_ = false;
  interim_ = *code < 200;
  // Drops the headers of an interim reply, so they do not mix with those of the final one.
  response_.headers.clear();
  if (!interim_) {
    response_.status = static_cast<int>(*code);
    response_.statusText = std::string(text);
  }
  return true;
}

bool ReplyReader::hasBody() const {
  const int status = response_.status;
  return !bodiless_ && status != 204 && status != 304;
}

bool ReplyReader::endHead() {
  if (interim_) {
    // The line after an interim head is a new status line.
    atStatusLine_ = true;
    return true;
  }
  headComplete_ = true;
  // Comes before the decoder is made: a HEAD reply may announce gzip, but no bytes would follow
  // for finish() to close.
  if (!hasBody()) return true;
  if (isGzip(response_.headers)) {
    if (coding_ == ReplyCoding::kDecodeGzip) gzip_ = std::make_unique<GzipDecoder>();
    return true;
  }
  return true;
}

bool ReplyReader::bodyLength(std::size_t length) {
  // A compressed body's length says nothing of the plain body's.
  if (gzip_ || isGzip(response_.headers)) return true;
  if (!body_.expect(length)) return fail(body_.error());
  return true;
}

bool ReplyReader::bodyBytes(std::string_view bytes) {
  // Counts bytes before decoding, so finish() can tell an empty body from a compressed one.
  received_ += bytes.size();
  try {
    if (gzip_) {
      if (auto fed = gzip_->feed(bytes, body_); !fed) return fail(std::move(fed).error().text);
    } else if (!body_.append(bytes)) {
      return fail(body_.error());
    }
  } catch (const std::bad_alloc&) {
    body_.outOfMemory();
    return fail(body_.error());
  }
  return true;
}

Result<HttpResponse, std::string> ReplyReader::finish() {
  if (!error_.empty()) return error_;
  if (!headComplete_) return std::string("the reply ended inside its head");
  const bool gzip = isGzip(response_.headers);
  if (gzip_) {
    if (auto finished = gzip_->finish(); !finished) return std::move(finished).error().text.str();
  }
  // An empty body labelled gzip is let through, as there is nothing to decode.
  if (gzip && coding_ == ReplyCoding::kNoneOffered && received_ > 0) {
    return std::string("the reply is compressed, and no decoder for it was offered");
  }
  // The headers described the compressed bytes; callers see the plain body alone.
  if (gzip && (gzip_ || coding_ == ReplyCoding::kDecodedByTransport)) {
    removeHeaders(response_.headers, {"Content-Encoding", "Content-Length"});
  }
  response_.body = body_.take();
  return std::move(response_);
}

}  // namespace hn
