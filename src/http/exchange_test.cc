/*
 * Runs DoRequestWithRetry against a local TestServer and checks both ends: the requests the server
 * recorded, and the body or exact error text the caller got. Each test sets up its own server with
 * a handler that supplies the canned reply, so the request and connection counts belong to that
 * test alone.
 */
#include "http/exchange.h"

#include <gtest/gtest.h>

#include "http/transport_differences_test.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::RecordedRequest;
using testing::TestServer;
using namespace std::chrono_literals;

// The default reason phrase is not a standard one. The expected errors give only the status
// number, so a phrase leaking into them would fail the tests.
CannedReply reply(int status, std::string body, std::string reason = "Whatever") {
  CannedReply canned;
  canned.status = status;
  canned.reason = std::move(reason);
  canned.body = std::move(body);
  return canned;
}

// Names go in with mixed case and must arrive canonical, x-custom-name as X-Custom-Name. The
// second call, with neither body nor headers, shows what is sent in any case.
TEST(DoRequestWithRetryTest, SendsCanonicalHeaderNamesAndClosesTheConnection) {
  TestServer server([](const RecordedRequest&) { return reply(200, "{}"); });
  HttpClient client(testing::testHttpSettings());
  const HeaderMap headers = {{"accept", "application/json"},
                             {"Content-Type", "application/json"},
                             {"authorization", "Bearer t"},
                             {"x-custom-name", "v"}};
  const std::string url = server.baseUrl() + "/api/keys?all=1";
  // The body {"a":1} has seven bytes, hence the Content-Length of 7 below; it is sent even with
  // GET.
  ASSERT_TRUE(DoRequestWithRetry(client, "GET", url, "{\"a\":1}", &headers, 200).ok());
  ASSERT_TRUE(DoRequestWithRetry(client, "GET", url, std::nullopt, nullptr, 200).ok());

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/keys?all=1");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  const std::string host = "localhost:" + std::to_string(server.port());
  testing::expectSentHeaders(seen[0].headers, {{"Host", host},
                                               {"User-Agent", "hnctl"},
                                               {"Content-Type", "application/json"},
                                               {"Accept", "application/json"},
                                               {"Authorization", "Bearer t"},
                                               {"X-Custom-Name", "v"},
                                               {"Accept-Encoding", "gzip"},
                                               {"Connection", "close"},
                                               {"Content-Length", "7"}});
  testing::expectSentHeaders(seen[1].headers, {{"Host", host},
                                               {"User-Agent", "hnctl"},
                                               {"Accept-Encoding", "gzip"},
                                               {"Connection", "close"}});
  // Had the first connection been kept and used again, both requests would carry the same
  // connection number.
  EXPECT_NE(seen[0].connection, seen[1].connection);
}

// Success depends on equality with the expected status, not on the 2xx class: 201 fails where 200
// is expected, and the other way round. The 400 case shows the masking: the token's value becomes
// six asterisks, while <x> and the final line break come through unchanged.
TEST(DoRequestWithRetryTest, GivesTheBodyOnlyForTheExpectedStatus) {
  struct Case {
    int expected;
    CannedReply sent;
    std::optional<std::string> body;  // absent: failure with `error`
    std::string error;
  };
  const Case cases[] = {
      {200, reply(200, "{\"id\":7}"), "{\"id\":7}", ""},
      {204, reply(204, ""), "", ""},
      {200, reply(201, "made it"), std::nullopt, "Unexpected StatusCode 201, made it"},
      {201, reply(200, "ok"), std::nullopt, "Unexpected StatusCode 200, ok"},
      {200, reply(404, ""), std::nullopt, "Unexpected StatusCode 404, "},
      {200, reply(400, "{\"token\":\"t0p\",\"error\":\"bad <x>\"}\n"), std::nullopt,
       "Unexpected StatusCode 400, {\"token\":\"******\",\"error\":\"bad <x>\"}\n"},
  };
  for (const Case& c : cases) {
    TestServer server([&](const RecordedRequest&) { return c.sent; });
    HttpClient client(testing::testHttpSettings());
    auto result =
        DoRequestWithRetry(client, "POST", server.baseUrl() + "/", "{}", nullptr, c.expected);
    SCOPED_TRACE(c.sent.status);
    if (c.body) {
      ASSERT_TRUE(result.ok()) << result.error().text;
      EXPECT_EQ(*result, *c.body);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().text, c.error);
    }
  }
}

// Covers three ways to fail: a wrong status, a reply later than the time limit, and a body that
// stops early. The error texts show that each failure is the intended one; the request count at
// the end shows that none was tried again.
TEST(DoRequestWithRetryTest, MakesExactlyOneAttemptWhateverFails) {
  TestServer server([](const RecordedRequest& request) {
    CannedReply canned = reply(500, "boom");
    // Three seconds against the impatient client's limit of one, so the client gives up first.
    if (request.target == "/stall") canned.delay = 3s;
    if (request.target == "/short") canned.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    return canned;
  });
  HttpClient client(testing::testHttpSettings());
  // Long enough for the handshake even on a loaded machine under the sanitizers, so that the
  // request is sure to reach the server before the time runs out.
  HttpSettings impatient = testing::testHttpSettings();
  impatient.timeout = 1s;
  HttpClient impatientClient(impatient);
  const std::string base = server.baseUrl();

  auto failed = DoRequestWithRetry(client, "PUT", base + "/500", "{}", nullptr, 200);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "Unexpected StatusCode 500, boom");

  auto stalled = DoRequestWithRetry(impatientClient, "POST", base + "/stall", "{}", nullptr, 200);
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(stalled.error().text.starts_with("Post \"" + base + "/stall\": "))
      << stalled.error().text;

  auto cut = DoRequestWithRetry(client, "GET", base + "/short", std::nullopt, nullptr, 200);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text,
            "read body failed. error: the connection ended before the whole reply body came "
            "(3 of 10 bytes)");

  // Three calls, three recorded requests: a retry would raise the count, and a stalled call that
  // never reached the server would lower it.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(DoRequestWithRetryTest, PassesBuildErrorsOnUnchangedWithoutSending) {
  TestServer server([](const RecordedRequest&) { return reply(200, ""); });
  HttpClient client(testing::testHttpSettings());
  auto result = DoRequestWithRetry(client, "GET", "::not a url", std::nullopt, nullptr, 200);
  ASSERT_FALSE(result.ok());
  // Sending the same request directly gives the text to compare with, so the test does not depend
  // on its wording, only on nothing being added to it.
  HttpRequest same{"GET", "::not a url", {}, std::nullopt};
  EXPECT_EQ(result.error().text, client.send(same).error().text);
  EXPECT_EQ(server.connectionsAccepted(), 0);
}

}  // namespace
}  // namespace hn
