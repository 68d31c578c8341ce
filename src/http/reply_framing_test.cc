/*
 * Runs readReply over fixed byte strings and checks where the body ends, which failure comes back
 * and whether the connection may be reused. Trickle plays the connection and delivers a few bytes
 * per read; Recording plays the sink and accepts whatever it is given. Two tables drive the tests,
 * one with replies that must succeed and one with replies that must fail. Source, sink and
 * ReplyEnd are made anew for each case, so no state passes between cases.
 */
#include "http/reply_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace hn {
namespace {

// The bytes of `text` a few at a time, as a connection may deliver them.
class Trickle final : public ByteSource {
 public:
  explicit Trickle(std::string text) : text_(std::move(text)) {}
  Result<std::size_t, WireFailure> read(char* buffer, std::size_t size) override {
    // At most three bytes per read, so line ends, chunk sizes and bodies get split across reads.
    // Once the text is used up the count is 0, which ByteSource defines as the end of the stream.
    const std::size_t count = std::min({size, std::size_t{3}, text_.size() - at_});
    text_.copy(buffer, count, at_);
    at_ += count;
    return count;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

class Recording final : public ReplySink {
 public:
  bool headLine(std::string_view line) override {
    lines += std::string(line) + "|";
    return true;
  }
  // Accepts each announced length, so these tests exercise the framing without a body limit.
  bool bodyLength(std::size_t) override { return true; }
  bool bodyBytes(std::string_view bytes) override {
    body += bytes;
    return true;
  }
  std::string lines;
  std::string body;
};

// The "bytes beyond" case depends on the step of three: its head is 38 bytes long, so one read
// ends with the "o" and the next brings "kEX". The "k" completes the body and "EX" stays unread,
// which makes the connection unusable. The "interim" case also ends the lines of its final head
// with a bare LF.
TEST(ReplyFramingTest, EndsTheBodyWhereItsFramingSaysAndKeepsOnlyCleanConnections) {
  const struct {
    const char* name;
    std::string bytes;
    std::string body;
    bool headRequest;
    bool reusable;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", false, true},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n"
       "0000000000000006\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
       "hello world", false, true},
      // The length is ignored, and says that something framed the reply otherwise.
      {"chunked beside a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       "ok", false, false},
      {"to the close", "HTTP/1.1 200 OK\r\n\r\nabc", "abc", false, false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false, false},
      {"close", "HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 2\r\n\r\nok",
       "ok", false, false},
      {"bytes beyond", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", "ok", false, false},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "", false, true},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "", true, true},
      {"interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\nContent-Length: 1\n\nx", "x",
       false, true},
  };
  for (const auto& c : cases) {
    // Puts the name of the case into each failure message, since the cases share the same
    // assertions.
    SCOPED_TRACE(c.name);
    Trickle source(c.bytes);
    Recording sink;
    ReplyEnd end;
    const auto read = readReply(source, c.headRequest, sink, end);
    // Stops the test at a failed read and prints the detail that came with it.
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(sink.body, c.body);
    EXPECT_EQ(end.reusable, c.reusable);
    EXPECT_TRUE(end.anyByte);
  }
}

// The causes separate three situations: no byte at all, a reply that is malformed or framed in a
// refused way, and a body that began but did not finish. In "short", three of ten bytes arrive. In
// "endless line", 70,000 bytes without a line end exceed the 65,536 that may wait unread.
TEST(ReplyFramingTest, TellsACutBodyFromARefusedReplyAndFromNoReplyAtAll) {
  const struct {
    const char* name;
    std::string bytes;
    FailureCause cause;
  } cases[] = {
      {"nothing", "", FailureCause::kClosedWithoutReply},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", FailureCause::kInvalidReply},
      {"inside the head", "HTTP/1.1 200 OK\r\nContent-Le", FailureCause::kInvalidReply},
      {"short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", FailureCause::kBodyCut},
      {"transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       FailureCause::kBadFraming},
      {"length list", "HTTP/1.1 200 OK\r\nContent-Length: 3, abc\r\n\r\nabc",
       FailureCause::kBadFraming},
      {"chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       FailureCause::kBodyCut},
      {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n",
       FailureCause::kBodyCut},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       FailureCause::kInvalidReply},
      {"chunk size overflow",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
       FailureCause::kInvalidReply},
      {"chunk overrun", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n",
       FailureCause::kInvalidReply},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", FailureCause::kBadFraming},
      {"endless line", "HTTP/1.1 200 OK\r\nX: " + std::string(70'000, 'a'),
       FailureCause::kInvalidReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trickle source(c.bytes);
    Recording sink;
    ReplyEnd end;
    const auto read = readReply(source, false, sink, end);
    // Must be an ASSERT: the checks below read error(), which needs a failed result.
    ASSERT_FALSE(read);
    // Recording never refuses anything, so kStoppedByReader would be wrong in each of these cases.
    EXPECT_EQ(read.error().kind, WireFailure::Kind::kFailed);
    EXPECT_EQ(read.error().cause, c.cause) << read.error().detail;
    // A failed read must leave the connection unusable, since nobody knows where the next reply
    // would start.
    EXPECT_FALSE(end.reusable);
  }
}

}  // namespace
}  // namespace hn
