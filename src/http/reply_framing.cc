#include "http/reply_framing.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/text.h"
#include "http/headers.h"

namespace hn {
namespace {

constexpr std::size_t kMaxLine = std::size_t{64} * 1024;
constexpr std::size_t kMaxHead = std::size_t{1} << 20;
constexpr std::size_t kReadSize = std::size_t{64} * 1024;

WireFailure failure(FailureCause cause, std::string detail = {}) {
  return WireFailure{WireFailure::Kind::kFailed, cause, std::move(detail)};
}

WireFailure invalid(std::string detail) {
  return failure(FailureCause::kInvalidReply, std::move(detail));
}

WireFailure stopped() {
  return WireFailure{WireFailure::Kind::kStoppedByReader, FailureCause::kOther, {}};
}

// The connection's bytes, read ahead in blocks.
class Buffer {
 public:
  Buffer(ByteSource& source, ReplyEnd& end) : source_(source), end_(end) {}

  // The next line without its line end (a bare LF ends one too); nothing at the end of the
  // stream.
  Result<std::optional<std::string>, WireFailure> line() {
    for (;;) {
      const auto newline = data_.find('\n', start_);
      if (newline != std::string::npos) {
        std::string text = data_.substr(start_, newline - start_);
        start_ = newline + 1;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return std::optional<std::string>(std::move(text));
      }
      if (data_.size() - start_ > kMaxLine) return invalid("a line of the reply head is too long");
      auto more = fill();
      if (!more) return std::move(more).error();
      if (!*more) return std::optional<std::string>();
    }
  }

  // Whether no byte that arrived is left unread.
  bool drained() const { return start_ == data_.size(); }

  // Up to `limit` bytes that arrived; empty at the end of the stream.
  Result<std::string_view, WireFailure> some(std::size_t limit) {
    if (start_ == data_.size()) {
      auto more = fill();
      if (!more) return std::move(more).error();
      if (!*more) return std::string_view();
    }
    const std::size_t size = std::min(limit, data_.size() - start_);
    const std::string_view bytes = std::string_view(data_).substr(start_, size);
    start_ += size;
    return bytes;
  }

 private:
  // Reads more; false at the end of the stream.
  Result<bool, WireFailure> fill() {
    data_.erase(0, start_);
    start_ = 0;
    const std::size_t held = data_.size();
    data_.resize(held + kReadSize);
    auto read = source_.read(data_.data() + held, kReadSize);
    data_.resize(held + (read ? *read : 0));
    if (!read) return std::move(read).error();
    if (*read > 0) end_.anyByte = true;
    return *read > 0;
  }

  ByteSource& source_;
  ReplyEnd& end_;
  std::string data_;
  std::size_t start_ = 0;
};

std::optional<std::size_t> parseNumber(std::string_view text, int base) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// What a final head says about the body that follows it.
struct Head {
  int status = 0;
  bool http10 = false;
  bool close = false;  // "Connection: close"
  std::optional<std::string> contentLength;
  std::string transferEncoding;  // every Transfer-Encoding value, comma-joined
};

void noteHeader(Head& head, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  if (equalsIgnoringCase(name, "Content-Length") && !head.contentLength) {
    head.contentLength = std::string(trimBlanks(value.substr(0, value.find(','))));
  } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
    if (!head.transferEncoding.empty()) head.transferEncoding += ',';
    head.transferEncoding += value;
  } else if (equalsIgnoringCase(name, "Connection")) {
    for (std::string_view tokens = value; !tokens.empty();) {
      const auto comma = tokens.find(',');
      if (equalsIgnoringCase(trimBlanks(tokens.substr(0, comma)), "close")) head.close = true;
      tokens = comma == std::string_view::npos ? std::string_view() : tokens.substr(comma + 1);
    }
  }
}

// Reads one head, status line first, handing every line to `sink`.
Result<Head, WireFailure> readHead(Buffer& buffer, ReplySink& sink, const ReplyEnd& end) {
  auto statusLine = buffer.line();
  if (!statusLine) return std::move(statusLine).error();
  if (!*statusLine) {
    if (end.anyByte) return invalid("the connection ended inside the reply head");
    return failure(FailureCause::kClosedWithoutReply);
  }
  const std::string& status = **statusLine;
  // "HTTP/1.1 200 OK": the code is the three digits after the version; 0 when there are none.
  const std::size_t code = status.size() >= 12 && status[8] == ' '
                               ? parseNumber(status.substr(9, 3), 10).value_or(0)
                               : 0;
  if (!status.starts_with("HTTP/1.") || code < 100) return invalid("no HTTP/1.x status line");
  Head head;
  head.status = static_cast<int>(code);
  head.http10 = status.starts_with("HTTP/1.0");
  if (!sink.headLine(status)) return stopped();
  std::size_t size = status.size();
  for (;;) {
    auto line = buffer.line();
    if (!line) return std::move(line).error();
    if (!*line) return invalid("the connection ended inside the reply head");
    size += (*line)->size();
    if (size > kMaxHead) return invalid("the reply head is too large");
    if (!sink.headLine(**line)) return stopped();
    if ((*line)->empty()) return head;
    noteHeader(head, **line);
  }
}

Status<WireFailure> readLength(Buffer& buffer, std::size_t length, ReplySink& sink) {
  while (length > 0) {
    auto bytes = buffer.some(length);
    if (!bytes) return std::move(bytes).error();
    if (bytes->empty()) return failure(FailureCause::kBodyCut);
    if (!sink.bodyBytes(*bytes)) return stopped();
    length -= bytes->size();
  }
  return Ok;
}

Status<WireFailure> readChunks(Buffer& buffer, ReplySink& sink) {
  for (;;) {
    auto sizeLine = buffer.line();
    if (!sizeLine) return std::move(sizeLine).error();
    if (!*sizeLine) return failure(FailureCause::kBodyCut);
    const std::string_view text = **sizeLine;
    const std::string_view digits = trimBlanks(text.substr(0, text.find(';')));
    const auto size = digits.size() <= 15 ? parseNumber(digits, 16) : std::nullopt;
    if (!size) return invalid("a bad chunk size in the reply body");
    if (*size == 0) break;
    if (auto read = readLength(buffer, *size, sink); !read) return read;
    auto chunkEnd = buffer.line();
    if (!chunkEnd) return std::move(chunkEnd).error();
    if (!*chunkEnd) return failure(FailureCause::kBodyCut);
    if (!(*chunkEnd)->empty()) return invalid("a chunk of the reply body runs past its size");
  }
  for (;;) {  // trailers, up to the empty line
    auto trailer = buffer.line();
    if (!trailer) return std::move(trailer).error();
    if (!*trailer) return failure(FailureCause::kBodyCut);
    if ((*trailer)->empty()) return Ok;
  }
}

Status<WireFailure> readToClose(Buffer& buffer, ReplySink& sink) {
  for (;;) {
    auto bytes = buffer.some(kReadSize);
    if (!bytes) return std::move(bytes).error();
    if (bytes->empty()) return Ok;
    if (!sink.bodyBytes(*bytes)) return stopped();
  }
}

// Whether the last coding of `encodings` ("gzip, chunked") is chunked.
bool endsChunked(std::string_view encodings) {
  const auto comma = encodings.rfind(',');
  const std::string_view last =
      trimBlanks(comma == std::string_view::npos ? encodings : encodings.substr(comma + 1));
  return equalsIgnoringCase(last, "chunked");
}

Status<WireFailure> readFramed(Buffer& buffer, bool headRequest, ReplySink& sink, ReplyEnd& end) {
  Head head;
  do {
    auto read = readHead(buffer, sink, end);
    if (!read) return std::move(read).error();
    head = std::move(*read);
  } while (head.status < 200);  // interim replies announce the final one
  const bool keepable = !head.close && !head.http10;
  if (headRequest || head.status == 204 || head.status == 304) {
    end.reusable = keepable;
    return Ok;
  }
  if (!head.transferEncoding.empty()) {
    if (!endsChunked(head.transferEncoding)) return readToClose(buffer, sink);
    auto chunks = readChunks(buffer, sink);
    end.reusable = chunks && keepable;
    return chunks;
  }
  if (!head.contentLength) return readToClose(buffer, sink);
  const auto length = parseNumber(*head.contentLength, 10);
  if (!length) return invalid("a bad Content-Length");
  auto body = readLength(buffer, *length, sink);
  end.reusable = body && keepable;
  return body;
}

}  // namespace

Status<WireFailure> readReply(ByteSource& source, bool headRequest, ReplySink& sink,
                              ReplyEnd& end) {
  end = ReplyEnd{};
  Buffer buffer(source, end);
  auto read = readFramed(buffer, headRequest, sink, end);
  // Bytes beyond the reply would be taken for the start of the next one.
  if (!buffer.drained()) end.reusable = false;
  return read;
}

}  // namespace hn
