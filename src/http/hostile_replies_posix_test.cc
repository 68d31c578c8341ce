// Replies that a careless or hostile peer may send, each through the whole client: accepted with
// exactly the body it frames, or refused with exactly the cause a user reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_client.h"
#include "testing/gzip_bodies.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::RecordedRequest;
using testing::TestServer;

// One row of the table. An empty `error` means that the reply must be accepted, so a row that
// expects an empty body, such as "empty body" or "no content with a length", leaves both strings
// empty. In a refused row `body` is not compared.
struct HostileReply {
  const char* name;
  std::string bytes;  // sent as they are, then the connection is closed
  std::string body;   // accepted: exactly this body
  std::string error;  // refused: exactly this error text ("URL" stands for the request's URL)
};

// Ends after the status line, so each row adds its own header lines and the blank line that closes
// the head. It must be defined before kChunked, which is built from it when the globals are
// initialized in order of definition.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
// The head is still open here: where a row goes on with "\r\n5\r\nhello", the first line break is
// the blank line that ends the head, and 5 is the first chunk size. That is why the "empty chunk
// size" row has two line breaks before hello.
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n";

// A row's position is also the path that asks for it, so rows may be added anywhere. Two rows sit
// on either side of the chunk size limit: fffffffffffffff is 2^60 - 1 and is taken, so the reply
// merely ends too early, while 1000000000000000 is 2^60 and is refused as a bad size. Sixteen
// digits alone are no fault, as 0000000000000005 still means 5.
std::vector<HostileReply> hostileReplies() {
  // Five bytes, so a Content-Length or chunk size of 5 frames it exactly. The row with chunk size
  // 3 leaves "lo" where the chunk's closing line break should be, hence its error about a chunk
  // that runs past its size.
  const std::string hello = "hello";
  // A complete gzip member, whose last eight bytes are the checksum and the plain length. The
  // cut-short row drops the last four, so all the compressed data is there and yet the body must
  // be refused, because the member never ended.
  const std::string gzipHello = testing::gzipMember(hello);
  // Leaves the framing to each row: a length, chunks, or the close of the connection. In the rows
  // framed by the close, HTTP does not show where the body should end, so only the gzip data can
  // tell that bytes are missing or too many.
  const std::string gzipHead = kOk + "Content-Encoding: gzip\r\n";
  // Counts follow only where a Content-Length gave a total: 10 announced and abc received gives
  // "(3 of 10 bytes)", while a chunked body cut short has no total, so the text ends here.
  const std::string cut = "the connection ended before the whole reply body came";
  // The rows also pin which rule wins. A declared length of 1073741824, or 1 GiB, is refused for
  // its size although only three bytes come, not reported as cut short. Chunked framing overrides
  // a Content-Length beside it, be it larger, smaller or no number at all. A 204 has no body
  // whatever length it claims.
  return {
      // Lengths
      {"length", kOk + "Content-Length: 5\r\n\r\nhello", hello, ""},
      {"bytes past the length", kOk + "Content-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK", hello, ""},
      {"length with leading zeros", kOk + "Content-Length: 0005\r\n\r\nhello", hello, ""},
      {"length with blanks", kOk + "Content-Length: \t5 \r\n\r\nhello", hello, ""},
      {"equal lengths in a list", kOk + "Content-Length: 5, 5\r\n\r\nhello", hello, ""},
      {"equal lengths on two lines", kOk + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
       hello, ""},
      {"empty body", kOk + "Content-Length: 0\r\n\r\n", "", ""},
      {"different lengths in a list", kOk + "Content-Length: 5, 6\r\n\r\nhello!", "",
       "the reply has two different Content-Length values, 5 and 6"},
      {"different lengths on two lines",
       kOk + "Content-Length: 15\r\nContent-Length: 5\r\n\r\nhello", "",
       "the reply has two different Content-Length values, 15 and 5"},
      {"a length and a word on two lines", kOk + "Content-Length: 5\r\nContent-Length: abc\r\n\r\n",
       "", "the reply's Content-Length is not a number: \"abc\""},
      {"a length and a word in a list", kOk + "Content-Length: 15, abc\r\n\r\n", "",
       "the reply's Content-Length is not a number: \"abc\""},
      {"negative length", kOk + "Content-Length: -1\r\n\r\n", "",
       "the reply's Content-Length is not a number: \"-1\""},
      {"signed length", kOk + "Content-Length: +5\r\n\r\nhello", "",
       "the reply's Content-Length is not a number: \"+5\""},
      {"hexadecimal length", kOk + "Content-Length: 0x5\r\n\r\nhello", "",
       "the reply's Content-Length is not a number: \"0x5\""},
      {"length with a blank inside", kOk + "Content-Length: 5 5\r\n\r\nhello", "",
       "the reply's Content-Length is not a number: \"5 5\""},
      {"length past 64 bits", kOk + "Content-Length: 99999999999999999999999\r\n\r\n", "",
       "the reply's Content-Length is not a number: \"99999999999999999999999\""},
      {"empty length", kOk + "Content-Length:\r\n\r\nhello", "",
       "the reply's Content-Length is empty"},
      {"short body", kOk + "Content-Length: 10\r\n\r\nabc", "", cut + " (3 of 10 bytes)"},
      {"length past the limit", kOk + "Content-Length: 1073741824\r\n\r\nabc", "",
       "the reply body is larger than 64 MiB"},
      // Chunks
      {"chunks", kChunked + "\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", ""},
      {"chunk extensions", kChunked + "\r\n5 ;name=\"v\"\r\nhello\r\n0;x\r\n\r\n", hello, ""},
      {"chunk size with leading zeros",
       kChunked + "\r\n0000000000000005\r\nhello\r\n0000000000000000\r\n\r\n", hello, ""},
      {"upper-case chunk size", kChunked + "\r\nA\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
      {"trailers", kChunked + "\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", hello, ""},
      {"bytes past the last chunk", kChunked + "\r\n5\r\nhello\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n",
       hello, ""},
      {"chunked beside a larger length",
       kOk + "Transfer-Encoding: chunked\r\nContent-Length: 100\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       hello, ""},
      {"chunked beside a smaller length",
       kOk + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       hello, ""},
      {"chunked beside a bad length",
       kOk + "Content-Length: abc\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       hello, ""},
      {"chunked in capitals", kOk + "Transfer-Encoding: CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       hello, ""},
      {"empty list members", kOk + "Transfer-Encoding: , chunked,\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       hello, ""},
      {"chunk size of 60 bits", kChunked + "\r\nfffffffffffffff\r\nhello", "", cut},
      {"chunk size past 60 bits", kChunked + "\r\n1000000000000000\r\nhello\r\n0\r\n\r\n", "",
       "the reply is not valid HTTP: a bad chunk size in the reply body"},
      {"chunk size in words", kChunked + "\r\nzz\r\nhello\r\n0\r\n\r\n", "",
       "the reply is not valid HTTP: a bad chunk size in the reply body"},
      {"chunk size with 0x", kChunked + "\r\n0x5\r\nhello\r\n0\r\n\r\n", "",
       "the reply is not valid HTTP: a bad chunk size in the reply body"},
      {"negative chunk size", kChunked + "\r\n-5\r\nhello\r\n0\r\n\r\n", "",
       "the reply is not valid HTTP: a bad chunk size in the reply body"},
      {"empty chunk size", kChunked + "\r\n\r\nhello\r\n0\r\n\r\n", "",
       "the reply is not valid HTTP: a bad chunk size in the reply body"},
      {"chunk longer than its size", kChunked + "\r\n3\r\nhello\r\n0\r\n\r\n", "",
       "the reply is not valid HTTP: a chunk of the reply body runs past its size"},
      {"no last chunk", kChunked + "\r\n5\r\nhello\r\n", "", cut},
      {"chunk cut short", kChunked + "\r\n5\r\nhel", "", cut},
      {"trailers cut short", kChunked + "\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n", "", cut},
      // Transfer codings
      {"gzip then chunked", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "", "the reply's transfer coding \"gzip\" is not supported: only chunked is"},
      {"gzip and chunked on two lines",
       kOk + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "", "the reply's transfer coding \"gzip\" is not supported: only chunked is"},
      {"gzip alone", kOk + "Transfer-Encoding: gzip\r\n\r\nhello", "",
       "the reply's transfer coding \"gzip\" is not supported: only chunked is"},
      {"chunked then gzip", kOk + "Transfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "", "the reply's transfer coding \"gzip\" is not supported: only chunked is"},
      {"identity", kOk + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello", "",
       "the reply's transfer coding \"identity\" is not supported: only chunked is"},
      {"unknown coding", kOk + "Transfer-Encoding: xchunked\r\n\r\nhello", "",
       "the reply's transfer coding \"xchunked\" is not supported: only chunked is"},
      {"chunked twice", kOk + "Transfer-Encoding: chunked, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "", "the reply's Transfer-Encoding names chunked twice"},
      {"chunked on two lines",
       kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
       "the reply's Transfer-Encoding names chunked twice"},
      {"empty transfer coding", kOk + "Transfer-Encoding:\r\nContent-Length: 5\r\n\r\nhello", "",
       "the reply's Transfer-Encoding is empty"},
      {"chunked in HTTP/1.0",
       "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "",
       "an HTTP/1.0 reply with Transfer-Encoding"},
      // Content coding
      {"gzip body",
       gzipHead + "Content-Length: " + std::to_string(gzipHello.size()) + "\r\n\r\n" + gzipHello,
       hello, ""},
      {"gzip body in chunks",
       gzipHead + "Transfer-Encoding: chunked\r\n\r\n3\r\n" + gzipHello.substr(0, 3) + "\r\n" +
           [&] {
             // Chunk sizes are hexadecimal. The first chunk carries three bytes and this one the
             // rest: a member of 25 bytes would leave 22, written as 16. The split falls inside
             // the ten-byte gzip header, so the body must be read correctly across the chunk
             // boundary.
             char size[16];
             std::snprintf(size, sizeof size, "%zx", gzipHello.size() - 3);
             return std::string(size);
           }() +
           "\r\n" + gzipHello.substr(3) + "\r\n0\r\n\r\n",
       hello, ""},
      {"gzip body cut short", gzipHead + "\r\n" + gzipHello.substr(0, gzipHello.size() - 4), "",
       "gzip: compressed body cut short"},
      {"gzip body with bytes after it", gzipHead + "\r\n" + gzipHello + "junk", "",
       "gzip: unexpected bytes after the compressed body"},
      {"body that is not gzip", gzipHead + "Content-Length: 9\r\n\r\nnot gzip!", "",
       "gzip: incorrect header check"},
      // Heads
      {"no reply", "", "", "Get \"URL\": the server closed the connection without replying"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", "",
       "Get \"URL\": the reply is not valid HTTP: no HTTP/1.x status line"},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\nhello", "",
       "Get \"URL\": the reply is not valid HTTP: no HTTP/1.x status line"},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\nhello", "",
       "Get \"URL\": the reply is not valid HTTP: no HTTP/1.x status line"},
      {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", "",
       "malformed status line \"HTTP/1.1 2000 OK\""},
      {"blank line before the status", "\r\n" + kOk + "Content-Length: 5\r\n\r\nhello", "",
       "Get \"URL\": the reply is not valid HTTP: no HTTP/1.x status line"},
      {"status without a reason", "HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nhello", hello, ""},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", hello, ""},
      {"folded header line", kOk + "X-Note: one\r\n two\r\nContent-Length: 5\r\n\r\nhello", hello,
       ""},
      {"line without a colon", kOk + "no colon here\r\nContent-Length: 5\r\n\r\nhello", hello, ""},
      {"head cut short", kOk + "Content-Le", "",
       "Get \"URL\": the reply is not valid HTTP: the connection ended inside the reply head"},
      {"endless header line", kOk + "X-Long: " + std::string(70'000, 'a'), "",
       "Get \"URL\": the reply is not valid HTTP: a line of the reply head is too long"},
      {"head past a mebibyte",
       kOk +
           [] {
             std::string lines;
             // Each line has 10 + 60 + 2 = 72 bytes, far fewer than the line of over 70,000
             // refused in the row before, and 20,000 of them make 1,440,000 bytes, more than the
             // 1,048,576 of a mebibyte. So it is the size of the whole head that is refused, not a
             // line.
             for (int i = 0; i < 20'000; ++i) lines += "X-Filler: " + std::string(60, 'f') + "\r\n";
             return lines;
           }() +
           "\r\n",
       "", "Get \"URL\": the reply is not valid HTTP: the reply head is too large"},
      // Interim replies and bodiless statuses
      {"interim reply", "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 5\r\n\r\nhello",
       hello, ""},
      {"interim reply with headers",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk + "Content-Length: 5\r\n\r\nhello",
       hello, ""},
      {"interim reply alone", "HTTP/1.1 100 Continue\r\n\r\n", "",
       "Get \"URL\": the reply is not valid HTTP: the connection ended inside the reply head"},
      {"protocol switch", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\nGARBAGE", "",
       "unexpected 101 Switching Protocols: the request asked for no protocol switch"},
      {"no content with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", "",
       ""},
      {"no content with a bad length", "HTTP/1.1 204 No Content\r\nContent-Length: x\r\n\r\n", "",
       ""},
      // Ends
      {"body to the close", kOk + "\r\nhello", hello, ""},
      {"HTTP/1.0 body to the close", "HTTP/1.0 200 OK\r\n\r\nhello", hello, ""},
  };
}

// Everything a status-line fault turns into is a transport error naming the URL; the rest is a
// read error with the cause alone.
TEST(HostileRepliesTest, EachIsReadWithExactlyItsBodyOrRefusedWithExactlyItsCause) {
  // Built before the server and so destroyed after it, since the handler reads the table by
  // reference.
  const std::vector<HostileReply> replies = hostileReplies();
  TestServer server(
      [&](const RecordedRequest& request) {
        CannedReply reply;
        // The request path is the row's index: "/12" loses its slash, becomes 12 and picks that
        // row's bytes. at() throws for an index outside the table instead of reading past its end.
        reply.raw = replies.at(std::stoul(request.target.substr(1))).bytes;
        return reply;
      },
      TestServer::Scheme::kHttp);
  // One client serves every row, so anything an earlier reply left behind in it, such as extra
  // bytes after a framed body, could show as a failure in a later row.
  HttpClient client(testing::testHttpSettings());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const HostileReply& hostile = replies[i];
    SCOPED_TRACE(hostile.name);
    const std::string url = server.baseUrl() + "/" + std::to_string(i);
    auto reply = client.send(HttpRequest{"GET", url, {}, std::nullopt});
    if (hostile.error.empty()) {
      // A wrong outcome ends the whole test, as there is then no body or error to compare. A wrong
      // body or text is only recorded, and the loop goes on to the next row.
      ASSERT_TRUE(reply) << reply.error().text;
      EXPECT_EQ(reply->body, hostile.body);
      continue;
    }
    ASSERT_FALSE(reply) << reply->body;
    std::string expected = hostile.error;
    // Only rows whose failure names the request carry the placeholder; its three letters give way
    // to the URL with this row's index. The other texts are compared as they stand.
    if (const auto at = expected.find("URL"); at != std::string::npos) {
      expected.replace(at, 3, url);
    }
    EXPECT_EQ(reply.error().text.str(), expected);
  }
}

}  // namespace
}  // namespace hn
