/*
 * Reads one HTTP/1.x reply from a ByteSource and passes its head lines and body bytes to a
 * ReplySink as they arrive. readReply wraps the source in a Buffer, and readFramed reads heads
 * until a final one, asks decideFraming how the body is delimited, and runs the matching body
 * reader. The readers share that Buffer, so each starts exactly where the one before it stopped.
 * They also share a ReplyEnd: Buffer records there that bytes arrived, and readFramed and
 * readReply settle whether the connection can be used again. A sink that returns false ends the
 * reading with kStoppedByReader.
 */
#include "http/reply_framing.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"
#include "http/headers.h"

namespace hn {
namespace {

// Compared with the unread bytes while they hold no LF, so it bounds what gets buffered rather
// than the exact length of a line.
constexpr std::size_t kMaxLine = std::size_t{64} * 1024;
// Counted for each head anew, interim heads included, and without the line ends.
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
      // The search starts over from start_ after each fill(), because fill() moves the unread
      // bytes to the front and older positions no longer hold.
      const auto newline = data_.find('\n', start_);
      if (newline != std::string::npos) {
        std::string text = data_.substr(start_, newline - start_);
        start_ = newline + 1;
        // Takes off a single CR, the one that belongs to the line end; further ones stay part of
        // the text.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return std::optional<std::string>(std::move(text));
      }
      if (data_.size() - start_ > kMaxLine) return invalid("a line of the reply head is too long");
      auto more = fill();
      if (!more) return std::move(more).error();
      // A line cut off by the end of the stream is not returned: after "Content-Le" and a close
      // the caller gets nullopt, the same as with no bytes at all.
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
    // Hands out what is already buffered rather than waiting for `limit` bytes, so callers loop.
    // They must pass a limit above 0, since an empty result means the end of the stream.
    const std::size_t size = std::min(limit, data_.size() - start_);
    // The view points into data_, which the next fill() changes. Use the bytes before calling
    // line() or some() again.
    const std::string_view bytes = std::string_view(data_).substr(start_, size);
    start_ += size;
    return bytes;
  }

 private:
  // Reads more; false at the end of the stream.
  Result<bool, WireFailure> fill() {
    // Dropping the consumed bytes first keeps the buffer from growing with the body; start_ has to
    // go back to 0 in the same step.
    data_.erase(0, start_);
    start_ = 0;
    // Read into space left as it is: zeroing 64 KiB for every read cost more than the rest of
    // the reading.
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<char[]>(kReadSize);
    auto read = source_.read(scratch_.get(), kReadSize);
    if (read) data_.append(scratch_.get(), *read);
    if (!read) return std::move(read).error();
    // Set as soon as bytes come in, before they are parsed, so readHead can tell a connection that
    // closed silently from one that broke off.
    if (*read > 0) end_.anyByte = true;
    return *read > 0;
  }

  // Both references must outlive the Buffer.
  ByteSource& source_;
  ReplyEnd& end_;
  std::string data_;
  // Bytes of data_ before this index were handed out already; those from it on are unread.
  std::size_t start_ = 0;
  std::unique_ptr<char[]> scratch_;
};

// Takes the whole text or nothing: "12x" stops at the x and gives nullopt, as do an empty text, a
// sign and a value too large for size_t.
std::optional<std::size_t> parseNumber(std::string_view text, int base) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

WireFailure badFraming(std::string detail) {
  return failure(FailureCause::kBadFraming, std::move(detail));
}

// The members of a comma-separated header list, without blanks; empty members are dropped, as
// lists allow them.
std::vector<std::string_view> listMembers(std::string_view value) {
  // The members are views into `value`, so the header list must outlive them. "a, ,b" gives "a"
  // and "b".
  std::vector<std::string_view> members;
  while (!value.empty()) {
    const auto comma = value.find(',');
    const std::string_view member = trimBlanks(value.substr(0, comma));
    if (!member.empty()) members.push_back(member);
    // Without a comma the substr above took the whole rest, and the emptied value ends the loop.
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  return members;
}

// Looks through each line of that name and compares whole members, so "keep-alive, close" contains
// close but "closed" does not.
bool hasToken(const HeaderList& headers, std::string_view name, std::string_view token) {
  for (const auto& [key, value] : headers) {
    if (!equalsIgnoringCase(key, name)) continue;
    for (const std::string_view member : listMembers(value)) {
      if (equalsIgnoringCase(member, token)) return true;
    }
  }
  return false;
}

// Every Transfer-Encoding line, coding names only (parameters dropped); nullopt without any.
std::optional<std::vector<std::string_view>> transferCodings(const HeaderList& headers) {
  std::optional<std::vector<std::string_view>> codings;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoringCase(name, "Transfer-Encoding")) continue;
    // Created at the first matching line, even if that line names nothing. "Transfer-Encoding: ,"
    // thus gives an empty list, which decideFraming refuses, while nullopt lets it go on to
    // Content-Length.
    if (!codings) codings.emplace();
    for (const std::string_view member : listMembers(value)) {
      codings->push_back(trimBlanks(member.substr(0, member.find(';'))));
    }
  }
  return codings;
}

// The one length that every Content-Length line and list member agree on; nullopt without any.
Result<std::optional<std::size_t>, WireFailure> contentLength(const HeaderList& headers) {
  std::optional<std::size_t> length;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoringCase(name, "Content-Length")) continue;
    const auto members = listMembers(value);
    // An empty value is refused rather than treated as absent, which would turn the body into one
    // read to the close.
    if (members.empty()) return badFraming("the reply's Content-Length is empty");
    for (const std::string_view member : members) {
      const bool digits =
          std::all_of(member.begin(), member.end(), [](char c) { return c >= '0' && c <= '9'; });
      const auto number = digits ? parseNumber(member, 10) : std::nullopt;
      if (!number)
        return badFraming("the reply's Content-Length is not a number: " + quoted(member));
      // Values are compared as numbers, so "5, 5" and "5, 05" both agree on 5, while "5, 6" is
      // refused.
      if (length && *length != *number) {
        return badFraming("the reply has two different Content-Length values, " +
                          std::to_string(*length) + " and " + std::to_string(*number));
      }
      length = number;
    }
  }
  return length;
}

// What a final head says about its connection and body.
struct Head {
  int status = 0;
  bool http10 = false;
  HeaderList headers;
};

// Reads one head, status line first, handing every line to `sink`.
Result<Head, WireFailure> readHead(Buffer& buffer, ReplySink& sink, const ReplyEnd& end) {
  auto statusLine = buffer.line();
  if (!statusLine) return std::move(statusLine).error();
  if (!*statusLine) {
    // anyByte covers the whole exchange, so a close after an interim reply counts as a broken
    // head, not as a connection that gave no reply.
    if (end.anyByte) return invalid("the connection ended inside the reply head");
    return failure(FailureCause::kClosedWithoutReply);
  }
  const std::string& status = **statusLine;
  // "HTTP/1.1 200 OK": the code is the three digits after the version; 0 when there are none.
  const std::size_t code = status.size() >= 12 && status[8] == ' '
                               ? parseNumber(status.substr(9, 3), 10).value_or(0)
                               : 0;
  // Refuses a missing code, which came out as 0, and one such as 099. Later code relies on a
  // status of at least 100.
  if (!status.starts_with("HTTP/1.") || code < 100) return invalid("no HTTP/1.x status line");
  Head head;
  head.status = static_cast<int>(code);
  // Other minor versions are treated like 1.1.
  head.http10 = status.starts_with("HTTP/1.0");
  if (!sink.headLine(status)) return stopped();
  std::size_t size = status.size();
  for (;;) {
    auto line = buffer.line();
    if (!line) return std::move(line).error();
    if (!*line) return invalid("the connection ended inside the reply head");
    size += (*line)->size();
    // Checked before the sink sees the line, so a line that crosses the limit is not handed on.
    if (size > kMaxHead) return invalid("the reply head is too large");
    // The empty line goes to the sink as well, before the return: ReplyReader ends its head on it.
    if (!sink.headLine(**line)) return stopped();
    if ((*line)->empty()) return head;
    addHeaderLine(head.headers, **line);
  }
}

// A failure of the source inside a body of `length` bytes, `left` of them still to come.
WireFailure cutInside(WireFailure failure, std::size_t length, std::size_t left) {
  // Once a body has begun, a reset or close means it was cut. With length 10 and left 7 the detail
  // reads "3 of 10 bytes". Other causes, such as a time limit, pass through unchanged.
  if (failure.cause == FailureCause::kConnectionReset ||
      failure.cause == FailureCause::kClosedWithoutReply) {
    return WireFailure{WireFailure::Kind::kFailed, FailureCause::kBodyCut,
                       receivedOf(length - left, length)};
  }
  return failure;
}

Status<WireFailure> readLength(Buffer& buffer, std::size_t length, ReplySink& sink) {
  for (std::size_t left = length; left > 0;) {
    // Asking for no more than `left` keeps what follows the body in the buffer: the line end after
    // a chunk, or bytes beyond the reply. A length of 0 never gets here and reads nothing.
    auto bytes = buffer.some(left);
    if (!bytes) return cutInside(std::move(bytes).error(), length, left);
    if (bytes->empty()) return failure(FailureCause::kBodyCut, receivedOf(length - left, length));
    if (!sink.bodyBytes(*bytes)) return stopped();
    left -= bytes->size();
  }
  return Ok;
}

// A chunk size: hexadecimal digits, leading zeros allowed, at most 2^60 - 1.
std::optional<std::size_t> chunkSize(std::string_view digits) {
  const auto significant = digits.find_first_not_of('0');
  // No significant digit means either zeros, as in "000", which is the last chunk, or no digits at
  // all, which is an error.
  if (significant == std::string_view::npos)
    return digits.empty() ? std::nullopt : std::optional<std::size_t>(0);
  // Fifteen hexadecimal digits are 60 bits. Leading zeros do not count: "0000000000000006" has one
  // significant digit and gives 6, while sixteen f's are refused before parsing.
  if (digits.size() - significant > 15) return std::nullopt;
  return parseNumber(digits.substr(significant), 16);
}

// Each round takes a size line, that many bytes and the empty line after them; size 0 leaves the
// loop for the trailers.
Status<WireFailure> readChunks(Buffer& buffer, ReplySink& sink) {
  for (;;) {
    auto sizeLine = buffer.line();
    if (!sizeLine) return std::move(sizeLine).error();
    if (!*sizeLine) return failure(FailureCause::kBodyCut);
    const std::string_view text = **sizeLine;
    // Chunk extensions are cut off unread: "5;ext=1" gives 5.
    const auto size = chunkSize(trimBlanks(text.substr(0, text.find(';'))));
    if (!size) return invalid("a bad chunk size in the reply body");
    if (*size == 0) break;
    if (auto read = readLength(buffer, *size, sink); !read) {
      // readLength counted within this chunk alone, so its "3 of 5 bytes" would be wrong as a
      // statement about the whole body.
      if (read.error().cause == FailureCause::kBodyCut) read.error().detail.clear();
      return read;
    }
    auto chunkEnd = buffer.line();
    if (!chunkEnd) return std::move(chunkEnd).error();
    if (!*chunkEnd) return failure(FailureCause::kBodyCut);
    // Size 1 followed by "xy" leaves "y" on this line, which shows that size and data disagree.
    if (!(*chunkEnd)->empty()) return invalid("a chunk of the reply body runs past its size");
  }
  for (;;) {  // trailers, up to the empty line
    // Trailers are read to find the end of the reply and then dropped; they reach neither the sink
    // nor the headers.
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
    // Here the end of the stream is the regular end of the body, where the other body readers
    // report a cut.
    if (bytes->empty()) return Ok;
    if (!sink.bodyBytes(*bytes)) return stopped();
  }
}

Status<WireFailure> readFramed(Buffer& buffer, bool headRequest, ReplySink& sink, ReplyEnd& end) {
  Head head;
  do {
    auto read = readHead(buffer, sink, end);
    if (!read) return std::move(read).error();
    // Each head replaces the one before, so headers of an interim reply have no say in the
    // framing.
    head = std::move(*read);
  } while (head.status < 200);  // interim replies announce the final one
  auto framing = decideFraming(head.headers, head.status, head.http10, headRequest);
  if (!framing) return std::move(framing).error();
  Status<WireFailure> body = Ok;
  switch (framing->kind) {
    case BodyFraming::Kind::kNone:
      break;
    case BodyFraming::Kind::kLength:
      // Announced before the first body byte, so a sink can turn down a body by its length without
      // reading it.
      if (!sink.bodyLength(framing->length)) return stopped();
      body = readLength(buffer, framing->length, sink);
      break;
    case BodyFraming::Kind::kChunked:
      body = readChunks(buffer, sink);
      break;
    case BodyFraming::Kind::kToClose:
      body = readToClose(buffer, sink);
      break;
  }
  // Reached only when the body reader has run; the early returns above leave the false that
  // readReply set.
  end.reusable = body && framing->reusable;
  return body;
}

}  // namespace

void addHeaderLine(HeaderList& headers, std::string_view line) {
  if (line.empty()) return;
  // A folded line joins the last value with one space: "X: a" followed by a line "  b" gives "a
  // b".
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().second += " " + std::string(trimBlanks(line));  // a folded line
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so later ones stay in the value. A line without a colon is
    // dropped.
    headers.emplace_back(line.substr(0, colon), trimBlanks(line.substr(colon + 1)));
  }
}

std::string receivedOf(std::size_t received, std::size_t length) {
  return std::to_string(received) + " of " + std::to_string(length) + " bytes";
}

Result<BodyFraming, WireFailure> decideFraming(const HeaderList& headers, int status, bool http10,
                                               bool headRequest) {
  const bool keepable = !http10 && !hasToken(headers, "Connection", "close");
  // Comes before the header checks, so a HEAD reply with "Content-Length: 10" does not wait for
  // ten bytes that never come.
  if (headRequest || status == 204 || status == 304) {
    return BodyFraming{BodyFraming::Kind::kNone, 0, keepable};
  }
  // Transfer-Encoding is looked at before Content-Length and wins over it.
  if (const auto codings = transferCodings(headers)) {
    if (http10) return badFraming("an HTTP/1.0 reply with Transfer-Encoding");
    if (codings->empty()) return badFraming("the reply's Transfer-Encoding is empty");
    for (std::size_t i = 0; i < codings->size(); ++i) {
      const std::string_view coding = (*codings)[i];
      // What gets through this loop is a single "chunked": "gzip, chunked" fails on its first
      // member, "chunked, chunked" on its second.
      if (!equalsIgnoringCase(coding, "chunked")) {
        return badFraming("the reply's transfer coding " + quoted(coding) +
                          " is not supported: only chunked is");
      }
      if (i > 0) return badFraming("the reply's Transfer-Encoding names chunked twice");
    }
    // A length beside the chunks is ignored; it says that something on the way framed the
    // reply differently, so the connection carries nothing more.
    return BodyFraming{BodyFraming::Kind::kChunked, 0,
                       keepable && !hasHeader(headers, "Content-Length")};
  }
  auto length = contentLength(headers);
  if (!length) return std::move(length).error();
  // The Result holds an optional: no value means no Content-Length, while a length of 0 is present
  // and gives an empty body that leaves the connection usable.
  if (*length) return BodyFraming{BodyFraming::Kind::kLength, **length, keepable};
  return BodyFraming{BodyFraming::Kind::kToClose, 0, false};
}

Status<WireFailure> readReply(ByteSource& source, bool headRequest, ReplySink& sink,
                              ReplyEnd& end) {
  // Clears what an earlier reply left in `end`. It has to come before the reading, which sets
  // anyByte.
  end = ReplyEnd{};
  // Lives for this one reply, so bytes it read ahead are gone when it is destroyed.
  Buffer buffer(source, end);
  auto read = readFramed(buffer, headRequest, sink, end);
  // Bytes beyond the reply would be taken for the start of the next one.
  if (!buffer.drained()) end.reusable = false;
  return read;
}

}  // namespace hn
