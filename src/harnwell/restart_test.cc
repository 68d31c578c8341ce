#include "harnwell/restart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "testing/test_server.h"

namespace hn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::CannedReply;
using testing::RecordedRequest;
using testing::TestServer;

constexpr std::string_view kRestartPath = "/api/v1/system/services/restart";
constexpr std::string_view kGatewayHealth = "/quorvane/health";
constexpr std::string_view kConsoleHealth = "/quorvane-console/health";
constexpr std::string_view kApiHealth = "/quorvane-api/v2/health";

class RecordingSleeper final : public Sleeper {
 public:
  void sleepFor(milliseconds duration) override { sleeps.push_back(duration); }
  std::vector<milliseconds> sleeps;
};

// Leaves the first frame standing until stop, so the output is exact whatever the test's pace.
class HeldPacer final : public SpinnerPacer {
 public:
  void run(std::stop_token stop, const std::function<bool()>&) override {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
  }
};

CannedReply reply(int code, std::string body = "{}") {
  CannedReply canned;
  canned.status = code;
  canned.reason = "Status";
  canned.body = std::move(body);
  return canned;
}

CannedReply status(int code) {
  return reply(code);
}

std::vector<std::string> targets(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> result;
  for (const RecordedRequest& request : requests) result.push_back(request.target);
  return result;
}

class RestartTest : public ::testing::Test {
 protected:
  Appliance applianceOf(const TestServer& server) {
    return Appliance{client_, server.baseUrl(), "admin", "secret",
                     HeaderMap{{"Content-Type", "application/json"},
                               {"accept", "application/json"},
                               {"Authorization", "Bearer appliance-token"}}};
  }

  Status<> runRestart(const TestServer& server, Output& out, std::string term = "xterm") {
    Console console(out);
    return restart(applianceOf(server), RestartDeps{console, sleeper_, std::move(term), &pacer_});
  }

  HttpClient client_{testing::testHttpSettings()};
  RecordingSleeper sleeper_;
  HeldPacer pacer_;
};

TEST_F(RestartTest, HealthStopsAtTheFirstServiceNotAnswering200AndSendsNoHeaders) {
  struct Case {
    std::string failingPath;  // empty: all answer 200
    int failingStatus;
    std::vector<std::string> checked;
  };
  const std::vector<Case> cases = {
      {"", 0, {"/quorvane/health", "/quorvane-console/health", "/quorvane-api/v2/health"}},
      {"/quorvane/health", 503, {"/quorvane/health"}},
      {"/quorvane-console/health", 204, {"/quorvane/health", "/quorvane-console/health"}},
      {"/quorvane-api/v2/health",
       500,
       {"/quorvane/health", "/quorvane-console/health", "/quorvane-api/v2/health"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingPath.empty() ? "all healthy" : c.failingPath);
    TestServer server([&](const RecordedRequest& request) {
      return request.target == c.failingPath ? status(c.failingStatus) : status(200);
    });
    const Status<> health = Health(applianceOf(server));

    EXPECT_EQ(health.ok(), c.failingPath.empty());
    if (!health.ok()) {
      EXPECT_NE(health.error().text.find(std::to_string(c.failingStatus)), std::string::npos)
          << health.error().text;
    }
    const std::vector<RecordedRequest> requests = server.requests();
    EXPECT_EQ(targets(requests), c.checked);
    for (const RecordedRequest& request : requests) {
      EXPECT_EQ(request.method, "GET");
      EXPECT_FALSE(request.hasHeader("Authorization"));
      EXPECT_FALSE(request.hasHeader("Content-Type"));
    }
  }
}

TEST_F(RestartTest, ARestartAnsweredWithAnythingBut202FailsBeforeSpinnerAndHealthChecks) {
  TestServer server([](const RecordedRequest&) { return status(200); });
  StringOutput out;

  const Status<> result = runRestart(server, out);

  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().text.find("200"), std::string::npos) << result.error().text;
  EXPECT_EQ(targets(server.requests()), std::vector<std::string>{std::string(kRestartPath)});
  EXPECT_TRUE(sleeper_.sleeps.empty());
  EXPECT_EQ(out.text(), "");
}

TEST_F(RestartTest, AHealthyCheckPrintsTheSuccessLineAndEndsTheWaitTwoSleepsLater) {
  struct Case {
    int failedPollsFirst;
    bool terminal;
    std::string firstFrame;
  };
  const std::vector<Case> cases = {
      {0, false, "\r| "},
      {2, false, "\r| "},
      {0, true, "\r\x1b[37m|\x1b[0m "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failed polls " + std::to_string(c.failedPollsFirst) +
                 (c.terminal ? ", terminal" : ", file"));
    sleeper_.sleeps.clear();
    std::atomic<int> gatewayChecks = 0;
    TestServer server([&](const RecordedRequest& request) {
      if (request.target == kRestartPath) return status(202);
      if (request.target == kGatewayHealth && ++gatewayChecks <= c.failedPollsFirst) {
        return status(503);
      }
      return status(200);
    });
    StringOutput out(c.terminal);

    const Status<> result = runRestart(server, out);

    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(out.text(), c.firstFrame + "successfully restart  \xF0\x9F\x91\x8D\n\r   \r");
    EXPECT_EQ(sleeper_.sleeps, std::vector<milliseconds>(
                                   static_cast<std::size_t>(c.failedPollsFirst) + 3, seconds(10)));
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "POST");
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer appliance-token");
    EXPECT_EQ(requests.front().body, "");
    EXPECT_EQ(gatewayChecks, c.failedPollsFirst + 1);
    EXPECT_EQ(requests.back().target, kApiHealth);
  }
}

TEST_F(RestartTest, AWaitWithoutAnyHealthyCheckFailsAfterExactlyOneHundredChecks) {
  std::atomic<int> gatewayChecks = 0;
  std::atomic<int> laterChecks = 0;
  TestServer server([&](const RecordedRequest& request) {
    if (request.target == kRestartPath) return status(202);
    if (request.target == kGatewayHealth) {
      ++gatewayChecks;
      return reply(503, "starting");
    }
    ++laterChecks;
    return status(200);
  });
  StringOutput out;

  const Status<> result = runRestart(server, out, "dumb");

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(
      result.error().text.rfind("no health check succeeded after 100 checks, last error: ", 0), 0u)
      << result.error().text;
  EXPECT_NE(result.error().text.find("503"), std::string::npos) << result.error().text;
  EXPECT_EQ(gatewayChecks, 100);
  EXPECT_EQ(laterChecks, 0);
  EXPECT_EQ(sleeper_.sleeps, std::vector<milliseconds>(102, seconds(10)));
  EXPECT_EQ(out.text(), "\r| \r   \r");
}

}  // namespace
}  // namespace hn
