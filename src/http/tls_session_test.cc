// TLS sessions across the connections of a run: every connection after the first resumes the
// session of an earlier one, writes on connections of their own included.
#include <gtest/gtest.h>

#include <string>

#include "http/exchange.h"
#include "http/http_client.h"
#include "testing/platform.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::RecordedRequest;
using testing::TestServer;

TEST(TlsSessionTest, EveryConnectionAfterTheFirstResumesTheSession) {
  if (testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine's Schannel resumes no session; Windows' keeps a client session cache "
                    "for the whole process";
  }
  TestServer server([](const RecordedRequest&) { return CannedReply{}; });
  HttpClient client(testing::testHttpSettings());
  const std::string base = server.baseUrl();
  for (const char* method : {"GET", "POST", "PUT", "GET", "PATCH", "DELETE"}) {
    std::optional<std::string> body;
    if (std::string_view(method) != "GET") body = "{}";
    auto reply = client.send({method, base + "/x", {}, body});
    ASSERT_TRUE(reply.ok()) << method << ": " << reply.error().text;
  }
  ASSERT_TRUE(DoRequestWithRetry(client, "POST", base + "/y", "{}", nullptr, 200).ok());
  ASSERT_TRUE(DoRequestWithRetry(client, "GET", base + "/y", std::nullopt, nullptr, 200).ok());

  EXPECT_EQ(server.connectionsAccepted(), 7);
  EXPECT_EQ(server.tlsHandshakes(), server.connectionsAccepted());
  EXPECT_EQ(server.tlsResumed(), server.tlsHandshakes() - 1);
}

}  // namespace
}  // namespace hn
