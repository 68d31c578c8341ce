/*
 * Drives Health and restart against a local server whose handler picks the reply by the request's
 * target. Time is faked: the recording sleeper returns at once and keeps the durations, and the
 * recording observer keeps one line per report, so a wait of 100 polls runs without real pauses.
 * The tests then compare the requests, sleeps and events with the expected run.
 */
#include "harnwell/restart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Records what the wait reports, as one line per report.
class RecordingObserver final : public RestartObserver {
 public:
  void waitStarted(std::chrono::seconds) override { events.push_back("started"); }
  void healthChecked(int poll, const Status<>& health, milliseconds) override {
    events.push_back("poll " + std::to_string(poll) + (health ? " healthy" : " failing"));
  }
  void waitEnded() override { events.push_back("ended"); }
  std::vector<std::string> events;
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
  result.reserve(requests.size());
  for (const RecordedRequest& request : requests) result.push_back(request.target);
  return result;
}

class RestartTest : public ::testing::Test {
 protected:
  // The headers include Authorization and Content-Type, so the health test can show that checks
  // leave them out although the appliance has them.
  Appliance applianceOf(const TestServer& server) {
    return Appliance{client_, server.baseUrl(), "admin", "secret",
                     HeaderMap{{"Content-Type", "application/json"},
                               {"accept", "application/json"},
                               {"Authorization", "Bearer appliance-token"}}};
  }

  Status<> runRestart(const TestServer& server) {
    // The sleeps are not cleared here; a test that runs this more than once has to clear them
    // itself.
    observer_.events.clear();
    return restart(applianceOf(server), sleeper_, observer_);
  }

  HttpClient client_{testing::testHttpSettings()};
  RecordingSleeper sleeper_;
  RecordingObserver observer_;
};

// A poll makes one request per service until one fails: a 503 from the gateway ends it after one
// request, the console's 204 after two. The 204 shows that a success code other than 200 counts as
// failing.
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
      // An empty failingPath equals no request target, so that case answers 200 throughout.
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

// The handler answers 200 to everything, which is healthy for a check but a refusal for the
// restart POST. That POST must be the sole request, with no sleep and no report, so an observer is
// not told of a wait that never began.
TEST_F(RestartTest, ARestartAnsweredWithAnythingBut202FailsBeforeTheWaitAndHealthChecks) {
  TestServer server([](const RecordedRequest&) { return status(200); });

  const Status<> result = runRestart(server);

  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().text.find("200"), std::string::npos) << result.error().text;
  EXPECT_EQ(targets(server.requests()), std::vector<std::string>{std::string(kRestartPath)});
  EXPECT_TRUE(sleeper_.sleeps.empty());
  EXPECT_TRUE(observer_.events.empty());
}

// With two failing polls first, the events are started, two failing, poll 3 healthy, ended. The
// sleeps number failedPollsFirst + 3, here 5: one before the first poll, one after each of the
// three polls, and one at the end.
TEST_F(RestartTest, AHealthyCheckEndsTheWaitTwoSleepsLater) {
  for (const int failedPollsFirst : {0, 2}) {
    SCOPED_TRACE("failed polls " + std::to_string(failedPollsFirst));
    sleeper_.sleeps.clear();
    std::atomic<int> gatewayChecks = 0;
    TestServer server([&](const RecordedRequest& request) {
      if (request.target == kRestartPath) return status(202);
      // The && keeps the counter to gateway requests, which come once per poll. For
      // failedPollsFirst 2, counts 1 and 2 give 503 and count 3 falls through to 200.
      if (request.target == kGatewayHealth && ++gatewayChecks <= failedPollsFirst) {
        return status(503);
      }
      return status(200);
    });

    const Status<> result = runRestart(server);

    ASSERT_TRUE(result.ok()) << result.error().text;
    std::vector<std::string> expected = {"started"};
    for (int poll = 1; poll <= failedPollsFirst; ++poll) {
      expected.push_back("poll " + std::to_string(poll) + " failing");
    }
    expected.push_back("poll " + std::to_string(failedPollsFirst + 1) + " healthy");
    expected.push_back("ended");
    EXPECT_EQ(observer_.events, expected);
    EXPECT_EQ(sleeper_.sleeps, std::vector<milliseconds>(
                                   static_cast<std::size_t>(failedPollsFirst) + 3, seconds(10)));
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "POST");
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer appliance-token");
    EXPECT_EQ(requests.front().body, "");
    EXPECT_EQ(gatewayChecks, failedPollsFirst + 1);
    // The API check comes last in a poll, so the healthy poll went through to the final service
    // and no request followed it.
    EXPECT_EQ(requests.back().target, kApiHealth);
  }
}

// The gateway fails in each poll, so Health stops there and the console and API are not asked,
// which laterChecks confirms.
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

  const Status<> result = runRestart(server);

  ASSERT_FALSE(result.ok());
  // rfind with position 0 can match just at the start, which makes this a prefix test; the last
  // poll's error follows the prefix.
  EXPECT_EQ(result.error().text.str().rfind(
                "no health check succeeded after 100 checks, last error: ", 0),
            0u)
      << result.error().text;
  EXPECT_NE(result.error().text.find("503"), std::string::npos) << result.error().text;
  EXPECT_EQ(gatewayChecks, 100);
  EXPECT_EQ(laterChecks, 0);
  // One sleep before the first poll, one after each of the 100, and one after the loop.
  EXPECT_EQ(sleeper_.sleeps, std::vector<milliseconds>(102, seconds(10)));
  // The start, 100 polls and the end make 102 events; the start takes index 0, so poll 100 sits at
  // index 100.
  ASSERT_EQ(observer_.events.size(), 102u);
  EXPECT_EQ(observer_.events[100], "poll 100 failing");
  EXPECT_EQ(observer_.events.back(), "ended");
}

}  // namespace
}  // namespace hn
