// Connections kept between exchanges: one that the server ended while it idled is never used,
// and a request that must not be sent twice never rides one that idled long.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// As after the restart wait of a run: a vault call keeps its connection, appliance calls and
// health checks come and go on connections of their own, the server ends the kept one while it
// idles, and then the next vault call comes.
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
  ASSERT_TRUE(client.send(request(c.method, base + "/kept")).ok());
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

TEST(KeptConnectionTest, ARequestThatMustNotBeSentTwiceSkipsAConnectionThatIdledLong) {
  TestServer server(okReply);
  HttpSettings settings = testing::testHttpSettings();
  settings.unsafeReuseIdleLimit = 150ms;
  HttpClient client(settings);
  const std::string base = server.baseUrl();
  const auto send = [&](const std::string& method, const char* path) {
    auto reply = client.send(request(method, base + path));
    ASSERT_TRUE(reply.ok()) << reply.error().text;
  };
  send("POST", "/a");
  send("POST", "/b");  // at once
  std::this_thread::sleep_for(300ms);
  send("GET", "/c");  // a safe request may ride a connection that idled
  std::this_thread::sleep_for(300ms);
  send("POST", "/d");
  send("PATCH", "/e");  // at once

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  if (testing::kWindows) {
    // WinHTTP cannot look at a pooled connection before it is used: such requests never
    // ride one.
    if (testing::runningUnderWine()) {
      GTEST_SKIP() << "Wine's WinHTTP pools connections process-wide, so a session of its own "
                      "does not give a request a connection of its own";
    }
    for (const std::size_t i : {0u, 1u, 3u, 4u}) {
      for (std::size_t j = 0; j < seen.size(); ++j) {
        if (j != i) {
          EXPECT_NE(seen[i].connection, seen[j].connection) << i << " " << j;
        }
      }
    }
    return;
  }
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_EQ(seen[2].connection, seen[1].connection);
  EXPECT_NE(seen[3].connection, seen[2].connection);
  EXPECT_EQ(seen[4].connection, seen[3].connection);
  EXPECT_EQ(server.connectionsAccepted(), 2);
}

}  // namespace
}  // namespace hn
