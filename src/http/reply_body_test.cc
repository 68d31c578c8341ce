// How much of a reply the client holds, and how a compressed body is decoded while it arrives.
#include "http/reply_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "http/exchange.h"
#include "http/http_client.h"
#include "http/transport_differences_test.h"
#include "testing/gzip_bodies.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::RecordedRequest;
using testing::TestServer;

// A whole number of KiB, so the error text gives the limit as "4 KiB" and not in bytes.
constexpr std::size_t kLimit = 4096;

CannedReply served(const RecordedRequest& request) {
  CannedReply reply;
  const std::string& target = request.target;
  if (target == "/exact") reply.body = std::string(kLimit, 'x');
  if (target == "/over") reply.body = std::string(kLimit + 1, 'x');
  if (target == "/chunked-over") {
    reply.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Five chunks of 0x400 bytes make 5120, past the limit of 4096. No length is announced
    // beforehand, so the excess shows only as the chunks arrive.
    for (int i = 0; i < 5; ++i) *reply.raw += "400\r\n" + std::string(0x400, 'y') + "\r\n";
    *reply.raw += "0\r\n\r\n";
  }
  if (target == "/gzip-exact") {
    reply.headers = {{"Content-Encoding", "gzip"}};
    reply.body = testing::gzipMember(std::string(kLimit, 'z'));
  }
  // 64 MiB of zeros compress to a small fraction of that, so the limit has to count the bytes that
  // come out of the decoder.
  if (target == "/bomb") {
    reply.headers = {{"Content-Encoding", "gzip"}};
    reply.body = testing::gzipOfZeros(std::size_t{64} << 20);
  }
  return reply;
}

// The cases stand on both sides of the limit: exactly 4096 bytes are taken and 4097 refused,
// whether the size is announced, chunked or reached by decoding.
TEST(ReplyBodyTest, RefusesABodyLargerThanTheLimitAfterDecoding) {
  TestServer server(served);
  HttpSettings settings = testing::testHttpSettings();
  settings.maxReplyBody = kLimit;
  HttpClient client(settings);
  const struct {
    std::string target;
    bool gzip;
    bool taken;
  } cases[] = {
      {"/exact", false, true},     {"/over", false, false}, {"/chunked-over", false, false},
      {"/gzip-exact", true, true}, {"/bomb", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.gzip && !testing::gzipOffered()) continue;  // Wine's WinHTTP cannot decompress
    auto reply = client.send({"GET", server.baseUrl() + c.target, {}, std::nullopt});
    if (c.taken) {
      ASSERT_TRUE(reply.ok()) << reply.error().text;
      EXPECT_EQ(reply->body.size(), kLimit);
      continue;
    }
    ASSERT_FALSE(reply.ok());
    // Passing the limit is reported as a failure to read the body, unlike the refused redirects,
    // which are transport errors.
    EXPECT_EQ(reply.error().kind, HttpError::Kind::kReadBody);
    EXPECT_EQ(reply.error().text, "the reply body is larger than 4 KiB");
  }
  // A server of its own: Wine's WinHTTP puts a connection whose reply was not read to its end
  // back into its process-wide pool.
  TestServer fresh(served);
  // The same refusal seen through DoRequestWithRetry(), which puts its own words before the
  // client's text.
  auto viaExchange =
      DoRequestWithRetry(client, "GET", fresh.baseUrl() + "/over", std::nullopt, nullptr, 200);
  ASSERT_FALSE(viaExchange.ok());
  EXPECT_EQ(viaExchange.error().text,
            "read body failed. error: the reply body is larger than 4 KiB");
}

// A gzip stream may consist of several members, whose decoded contents are joined. Whatever
// follows a member must be another complete one, or the whole reply fails and the part already
// decoded is not returned as a success.
TEST(ReplyBodyTest, DecodesGzipMembersOneAfterAnotherAndNothingElse) {
  if (!testing::gzipOffered()) GTEST_SKIP() << "Wine's WinHTTP cannot decompress";
  const std::string first = testing::gzipMember("{\"a\":");
  const std::string second = testing::gzipMember("1}");
  TestServer server([&](const RecordedRequest& request) {
    CannedReply reply;
    reply.headers = {{"Content-Encoding", "gzip"}};
    // The empty member in the middle adds no bytes but must not be taken for the end of the body.
    if (request.target == "/members") reply.body = first + testing::gzipMember("") + second;
    // Begins with the two bytes that open a gzip member, so looking at those alone would not
    // reveal the garbage.
    if (request.target == "/garbage") reply.body = first + "\x1f\x8b-not-a-member";
    if (request.target == "/trailing") reply.body = first + "\n";
    // A member ends with an eight-byte trailer of checksum and length. Cutting three bytes leaves
    // the compressed data whole, so only the incomplete trailer shows that the body was cut.
    if (request.target == "/cut") reply.body = first + second.substr(0, second.size() - 3);
    return reply;
  });
  HttpClient client(testing::testHttpSettings());
  auto members = client.send({"GET", server.baseUrl() + "/members", {}, std::nullopt});
  ASSERT_TRUE(members.ok()) << members.error().text;
  EXPECT_EQ(members->body, "{\"a\":1}");
  // The body is already decoded, so the reply must not still call it gzip, or a caller could try
  // to decode it again.
  EXPECT_EQ(members->header("Content-Encoding"), "");

  for (const char* target : {"/garbage", "/trailing", "/cut"}) {
    auto reply = client.send({"GET", server.baseUrl() + target, {}, std::nullopt});
    ASSERT_FALSE(reply.ok()) << target;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::kReadBody) << target;
    EXPECT_TRUE(reply.error().text.starts_with(testing::causeWording("gzip: ", "")))
        << reply.error().text;
  }
}

// The address sanitizer ends the process on an allocation this large instead of failing it.
#ifndef HN_ADDRESS_SANITIZER
TEST(ReplyBodyTest, RunningOutOfMemoryIsAnErrorNotAnAbort) {
  // With the largest possible limit, the size check in expect() cannot refuse, and the failure has
  // to come from the allocation itself.
  ReplyBody body(SIZE_MAX);
  EXPECT_FALSE(body.expect(std::size_t{1} << 44));  // 16 TiB
  EXPECT_EQ(body.error(), "out of memory while reading the reply");
  // The first error stays: these four bytes would fit, but append() refuses everything once an
  // error is set.
  EXPECT_FALSE(body.append("more"));
}
#endif

}  // namespace
}  // namespace hn
