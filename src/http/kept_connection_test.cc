// Connections kept between exchanges: one that the server ended while it idled is never used,
// a request that must not be sent twice never rides one, and a safe request that met one closing
// goes once more on a new connection.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "http/http_client.h"
#include "testing/platform.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using namespace std::chrono_literals;
using testing::CannedReply;
using testing::RecordedRequest;
using testing::TestServer;

CannedReply okReply(const RecordedRequest&) {
  CannedReply reply;
  reply.body = "{}";
  return reply;
}

HttpRequest request(const std::string& method, const std::string& url, bool close = false) {
  HttpRequest made{method, url, {}, std::nullopt, close};
  if (method != "GET") made.body = "{\"k\":1}";
  return made;
}

// Waits until the server has ended `count` idle connections, and their ends reached us.
void waitForIdleEnds(const TestServer& server, int count) {
  for (int i = 0; i < 200 && server.idleConnectionsEnded() < count; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(server.idleConnectionsEnded(), count);
  std::this_thread::sleep_for(50ms);
}

struct IdleCase {
  const char* name;
  TestServer::Scheme scheme;
  TestServer::IdleEnding ending;
  const char* method;
};

class ServerEndsIdleConnectionTest : public ::testing::TestWithParam<IdleCase> {};

// A safe request keeps its connection, closing exchanges come and go on connections of their
// own, the server ends the kept one while it idles, and then the next request comes.
TEST_P(ServerEndsIdleConnectionTest, TheNextRequestGoesOutOnceOnANewConnection) {
  const IdleCase& c = GetParam();
  if (testing::kWindows && c.scheme == TestServer::Scheme::kHttps &&
      c.ending != TestServer::IdleEnding::kCloseNotify) {
    GTEST_SKIP() << "the TLS relay of the Windows tests ends every TLS stream with close_notify";
  }
  if (testing::runningUnderWine() && c.scheme == TestServer::Scheme::kHttps &&
      std::string_view(c.method) != "GET") {
    GTEST_SKIP() << "Wine's WinHTTP pools connections process-wide, even across sessions, and "
                    "takes one whose TLS peer said goodbye for a live one: nothing keeps a "
                    "request that must not be sent twice off it";
  }
  TestServer server(okReply, c.scheme);
  server.endIdleConnections(150ms, c.ending);
  HttpClient client(testing::testHttpSettings());
  const std::string base = server.baseUrl();
  ASSERT_TRUE(client.send(request("GET", base + "/kept")).ok());
  // Wine's WinHTTP pools connections process-wide: there, the closing exchanges would ride the
  // kept connection and end it themselves.
  if (!testing::runningUnderWine()) {
    for (const char* path : {"/closing-1", "/closing-2"}) {
      auto closing = client.send(request("GET", base + path, true));
      ASSERT_TRUE(closing.ok()) << closing.error().text;
    }
  }
  waitForIdleEnds(server, 1);

  auto after = client.send(request(c.method, base + "/after"));
  ASSERT_TRUE(after.ok()) << after.error().text;
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), testing::runningUnderWine() ? 2u : 4u);
  EXPECT_EQ(seen.back().target, "/after");
  EXPECT_EQ(seen.back().method, c.method);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_NE(seen.back().connection, seen[i].connection);
  }
  EXPECT_EQ(server.connectionsAccepted(), static_cast<int>(seen.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ServerEndsIdleConnectionTest,
    ::testing::Values(
        IdleCase{"HttpsCloseNotifyPost", TestServer::Scheme::kHttps,
                 TestServer::IdleEnding::kCloseNotify, "POST"},
        IdleCase{"HttpsCloseNotifyGet", TestServer::Scheme::kHttps,
                 TestServer::IdleEnding::kCloseNotify, "GET"},
        IdleCase{"HttpsFinPost", TestServer::Scheme::kHttps, TestServer::IdleEnding::kFin, "POST"},
        IdleCase{"HttpsResetPut", TestServer::Scheme::kHttps, TestServer::IdleEnding::kReset,
                 "PUT"},
        IdleCase{"HttpFinPost", TestServer::Scheme::kHttp, TestServer::IdleEnding::kFin, "POST"},
        IdleCase{"HttpFinGet", TestServer::Scheme::kHttp, TestServer::IdleEnding::kFin, "GET"},
        IdleCase{"HttpResetDelete", TestServer::Scheme::kHttp, TestServer::IdleEnding::kReset,
                 "DELETE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every request that must not be sent twice gets a connection of its own, opened for it and
// closed after it; safe requests keep riding the one kept connection meanwhile.
TEST(KeptConnectionTest, WritesNeverRideAKeptConnection) {
  if (testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP pools connections process-wide, across sessions: a session of "
                    "its own gives a request no connection of its own";
  }
  TestServer server(okReply);
  HttpClient client(testing::testHttpSettings());
  const std::string base = server.baseUrl();
  const char* methods[] = {"GET", "GET", "POST", "PUT", "PATCH", "DELETE", "GET"};
  for (const char* method : methods) {
    auto reply = client.send(request(method, base + "/" + method));
    ASSERT_TRUE(reply.ok()) << method << ": " << reply.error().text;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(methods));
  for (std::size_t write = 2; write <= 5; ++write) {
    for (std::size_t other = 0; other < seen.size(); ++other) {
      if (other != write) {
        EXPECT_NE(seen[write].connection, seen[other].connection) << write;
      }
    }
  }
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_EQ(seen[6].connection, seen[0].connection);
  EXPECT_EQ(server.connectionsAccepted(), 5);
}

// A front whose keep-alive time runs out just as the next request comes reads it and closes the
// connection without a reply. A write never meets that; a safe request goes once more, on a new
// connection; and no connection is opened that carries nothing.
TEST(KeptConnectionTest, ARequestMeetingAKeptConnectionAsItClosesGoesOnceMoreOnlyWhenSafe) {
  if (testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP pools connections process-wide, across sessions: a session of "
                    "its own gives a request no connection of its own";
  }
  TestServer server([](const RecordedRequest& request) {
    CannedReply reply = okReply(request);
    if (request.target.starts_with("/closing")) reply.raw = "";  // as a front that timed out
    return reply;
  });
  HttpClient client(testing::testHttpSettings());
  const std::string base = server.baseUrl();
  const auto keptThenAgain = [&](const char* method) {
    auto kept = client.send(request("GET", base + "/kept"));
    ASSERT_TRUE(kept.ok()) << kept.error().text;
    const std::size_t before = server.requests().size();
    const int connectionsBefore = server.connectionsAccepted();
    auto again = client.send(request(method, base + "/closing-" + method));
    const auto seen = server.requests();
    SCOPED_TRACE(method);
    if (std::string_view(method) == "GET") {
      // Read on the kept connection, then closed without reply; sent again on a new one, and
      // closed again: no third attempt.
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(seen.size(), before + 2);
      EXPECT_EQ(seen[before].connection, seen[before - 1].connection);
      EXPECT_NE(seen[before + 1].connection, seen[before].connection);
    } else {
      ASSERT_FALSE(again.ok());  // closed without reply on its own connection: never again
      EXPECT_EQ(seen.size(), before + 1);
      EXPECT_NE(seen[before].connection, seen[before - 1].connection);
    }
    EXPECT_EQ(again.error().kind, HttpError::Kind::kTransport);
    EXPECT_TRUE(again.error().text.ends_with(": the server closed the connection without replying"))
        << again.error().text;
    // One new connection, and it carried a request.
    EXPECT_EQ(server.connectionsAccepted() - connectionsBefore, 1);
  };
  keptThenAgain("GET");
  keptThenAgain("POST");
}

// As behind a front whose keep-alive time runs out whenever a connection would carry a second
// request: writes on their own connections succeed, and a safe request succeeds on its second
// attempt, on a new connection.
TEST(KeptConnectionTest, RequestsSucceedWhereEveryKeptConnectionClosesAsItWouldBeUsed) {
  if (testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP pools connections process-wide, across sessions: a session of "
                    "its own gives a request no connection of its own";
  }
  std::mutex mutex;
  std::set<int> used;  // connections that carried a request
  TestServer server([&](const RecordedRequest& request) {
    CannedReply reply = okReply(request);
    const std::lock_guard lock(mutex);
    if (!used.insert(request.connection).second) reply.raw = "";
    return reply;
  });
  HttpClient client(testing::testHttpSettings());
  const std::string base = server.baseUrl();
  const char* methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "GET"};
  for (const char* method : methods) {
    auto reply = client.send(request(method, base + "/" + method));
    ASSERT_TRUE(reply.ok()) << method << ": " << reply.error().text;
  }
  const auto seen = server.requests();
  ASSERT_GE(seen.size(), std::size(methods));
  for (std::size_t i = 1; i + 1 < std::size(methods); ++i) EXPECT_EQ(seen[i].method, methods[i]);
  // Every connection opened carried a request, and only the last GET went twice.
  EXPECT_EQ(server.connectionsAccepted(), static_cast<int>(std::size(methods)));
  EXPECT_EQ(seen.size(), std::size(methods) + 1);
}

}  // namespace
}  // namespace hn
