// Whole runs against peers that misbehave at one step. Every reply is outside input: a fault
// must end the run with one readable failure line and exit status 1, without a crash, a hang, a
// second attempt at the faulty step or any call after it.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "driver/diagnostics.h"
#include "driver/fake_peers_test.h"
#include "driver/run.h"
#include "testing/loopback_socket.h"
#include "testing/platform.h"

namespace hn {
namespace {

using namespace std::chrono_literals;
using testing::CannedReply;
using testing::FakePeers;
using testing::jsonReply;
using testing::RecordedRequest;
using testing::TestServer;

class NoSleep final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds) override {}
};

struct Outcome {
  int status;
  std::string out;
  std::string err;  // hints only
};

constexpr std::chrono::milliseconds kNormalLimit = 30s;
constexpr std::chrono::milliseconds kShortLimit = 500ms;

Outcome runAgainst(const std::string& url, std::chrono::milliseconds timeLimit = kNormalLimit,
                   Sleeper* sleeper = nullptr) {
  const std::vector<std::string> args = {"hnctl",
                                         "-hm-user-name",
                                         "admin",
                                         "-hm-pass",
                                         "hm-pass-secret",
                                         "-hm-url",
                                         url,
                                         "-qvn-admin-access-id",
                                         "p-admin",
                                         "-qvn-admin-access-key",
                                         "admin-key-secret"};
  StringOutput out;
  StringOutput err;
  HttpSettings settings = testing::testHttpSettings();
  settings.timeout = timeLimit;
  HttpClient client(settings);
  NoSleep noSleep;
  RunEnvironment env{out, err, client, sleeper ? *sleeper : noSleep, "dumb"};
  const int status = run(args, env);
  return {status, testing::withoutSpinner(out.text()), err.text()};
}

std::string replaced(std::string text, std::string_view placeholder, const std::string& by) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), by);
  }
  return text;
}

// The output ends in exactly one failure line that starts with `prefix` and goes on with a
// non-empty, printable cause; no secret of the run appears anywhere.
void expectOneFailureLine(const Outcome& outcome, const std::string& before,
                          const std::string& prefix) {
  EXPECT_EQ(outcome.status, kExitFailure);
  ASSERT_TRUE(outcome.out.starts_with(before + prefix)) << outcome.out.substr(0, 2000);
  const std::string cause = outcome.out.substr(before.size() + prefix.size());
  ASSERT_TRUE(cause.ends_with("\n")) << cause;
  EXPECT_GT(cause.size(), 1u) << "no cause after " << prefix;
  for (std::size_t i = 0; i + 1 < cause.size(); ++i) {
    const auto byte = static_cast<unsigned char>(cause[i]);
    ASSERT_TRUE(byte >= 0x20 && byte != 0x7f) << "control byte in the cause: " << cause;
  }
  for (const char* secret :
       {"hm-pass-secret", "admin-key-secret", "hm-jwt-secret", "t-vault-secret"}) {
    EXPECT_EQ(outcome.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(outcome.err.find(secret), std::string::npos) << secret;
  }
  // Standard error carries at most the hints that transport failures call for.
  for (std::size_t at = 0; at < outcome.err.size(); at = outcome.err.find('\n', at) + 1) {
    EXPECT_EQ(outcome.err.compare(at, 6, "hint: "), 0) << outcome.err;
  }
}

const std::string kSignIn = "POST /api/v1/auth/tokens/";
const std::string kListing = "GET /api/v1/auth/auth-key";
const std::string kVaultSignIn = "POST /quorvane-api/v2/auth";
const std::string kRoleCreation = "POST /quorvane-api/v2/create-role";

const std::string kBeforeListing = "got harnwell token, \nrotate Auth Key \n";
const std::string kBeforeVault = kBeforeListing + "successfully list Auth Key \n";
const std::string kBeforeRole = kBeforeVault +
                                "successfully got quorvane token \n"
                                "successfully create new JWT auth method with access-id  p-sso\n";

const std::string kSignInTransport =
    "fail to authenticate hm error: Post \"{url}/api/v1/auth/tokens/\": ";
const std::string kSignInBody = "fail to authenticate hm error: read body failed. error: ";

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

CannedReply raw(std::string bytes, bool reset = false) {
  CannedReply reply;
  reply.raw = std::move(bytes);
  reply.reset = reset;
  return reply;
}

CannedReply resetBeforeTheReply() {
  CannedReply reply;
  reply.reset = true;
  return reply;
}

CannedReply stalled() {
  CannedReply reply = jsonReply(200, R"({"jwt":"hm-jwt-secret"})");
  reply.delay = 10s;  // the server gives up waiting when it is destroyed
  return reply;
}

CannedReply redirectTo(const std::string& location) {
  CannedReply reply;
  reply.status = 307;
  reply.reason = "Temporary Redirect";
  reply.headers = {{"Location", location}};
  return reply;
}

// {"jwt":"hm-jwt-secret","token_type":"bearer"} compressed, then cut.
std::string gzipSignIn(std::size_t keep) {
  static const std::string whole(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\x2a\x2f\x51\xb2\x52\xca\xc8\xd5\x05"
      "\x32\x74\x8b\x53\x93\x8b\x52\x4b\x94\x74\x94\x4a\xf2\xb3\x53\xf3\xe2\x4b\x2a\x0b\x52\x81"
      "\x92\x49\xa9\x89\x45\xa9\x45\x4a\xb5\x00\xbf\xa0\x7b\x84\x2d\x00\x00\x00",
      62);
  const std::string body = whole.substr(0, keep);
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Fault {
  const char* name;
  std::string route;  // the step that misbehaves
  std::function<void(FakePeers&)> arrange;
  std::string before;  // the lines printed before the failure
  std::string prefix;  // of the failure line; "{url}" stands for the peers' URL
  std::size_t requestsInAll;
  std::chrono::milliseconds timeLimit = kNormalLimit;
  friend void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }
};

std::function<void(FakePeers&)> answer(const std::string& route, const CannedReply& reply) {
  return [route, reply](FakePeers& peers) { peers.on(route, reply); };
}

class FaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTest, EndsTheRunWithOneClearLineAfterOneAttempt) {
  const Fault& fault = GetParam();
  FakePeers peers;
  fault.arrange(peers);
  const Outcome outcome = runAgainst(peers.url(), fault.timeLimit);
  expectOneFailureLine(outcome, fault.before, replaced(fault.prefix, "{url}", peers.url()));
  EXPECT_EQ(peers.requestsTo(fault.route).size(), 1u) << "the faulty step was tried again";
  EXPECT_EQ(peers.requests().size(), fault.requestsInAll) << "calls went on after the failure";
}

const std::string kReplyHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        Fault{"ResetBeforeTheReply", kSignIn, answer(kSignIn, resetBeforeTheReply()), "",
              kSignInTransport, 1},
        Fault{"ResetInTheBody", kSignIn, answer(kSignIn, raw(kReplyHead + R"({"jwt":"hm-)", true)),
              "", kSignInBody, 1},
        Fault{"BodyShorterThanItsLength", kSignIn,
              answer(kSignIn, raw(kReplyHead + R"({"jwt":"hm-)")), "", kSignInBody, 1},
        Fault{"ElevenRedirects", kSignIn,
              [](FakePeers& peers) {
                peers.on(kSignIn, redirectTo("/hop?n=1"));
                peers.on("POST /hop", [](const RecordedRequest&, int call) {
                  return redirectTo("/hop?n=" + std::to_string(call + 1));
                });
              },
              "", "fail to authenticate hm error: Post \"{url}/hop?n=", 11},
        Fault{"StallPastTheTimeLimit", kSignIn, answer(kSignIn, stalled()), "", kSignInTransport, 1,
              kShortLimit},
        Fault{
            "ListingNestedHundredThousandDeep", kListing,
            answer(kListing, jsonReply(200, R"({"total":1,"resources":)" + nested(100'000) + "}")),
            kBeforeListing, "fail to list keys: hm error: json: ", 3},
        Fault{"VaultSignInResetInTheBody", kVaultSignIn,
              answer(kVaultSignIn, raw(kReplyHead + R"({"token":"t-va)", true)), kBeforeVault,
              "fail to get quorvane token error: authentication failed: ", 4},
        Fault{"VaultSignInNestedHundredThousandDeep", kVaultSignIn,
              answer(kVaultSignIn, jsonReply(200, R"({"token":)" + nested(100'000) + "}")),
              kBeforeVault, "fail to get quorvane token error: authentication failed: ", 4},
        Fault{"VaultStallPastTheTimeLimit", kRoleCreation, answer(kRoleCreation, stalled()),
              kBeforeRole, "can't create Role: Post \"{url}/quorvane-api/v2/create-role\": ", 6,
              kShortLimit},
        // A gzip body cut short, in the stream or before its checksum, is lost data.
        Fault{"GzipBodyCutInTheStream", kSignIn, answer(kSignIn, raw(gzipSignIn(30))), "",
              kSignInBody, 1},
        Fault{"GzipBodyWithoutItsTrailer", kSignIn, answer(kSignIn, raw(gzipSignIn(54))), "",
              kSignInBody, 1},
        // The vault may have acted on a POST whose connection then broke: never sent again.
        Fault{"VaultResetOnAReusedConnection", kRoleCreation,
              answer(kRoleCreation, resetBeforeTheReply()), kBeforeRole,
              "can't create Role: Post \"{url}/quorvane-api/v2/create-role\": ", 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultRunTest, RefusedConnectionEndsTheRunAtSignIn) {
  int port = 0;
  {
    auto listener = testing::listenOnLoopback();
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    port = listener->port;
  }
  const std::string url = "https://localhost:" + std::to_string(port);
  const Outcome outcome = runAgainst(url);
  expectOneFailureLine(outcome, "", replaced(kSignInTransport, "{url}", url));
  EXPECT_EQ(outcome.err, hintText(TransportHint::kConnectionRefused));
}

TEST(FaultRunTest, UntrustworthyCertificateEndsTheRunAtSignIn) {
  const std::pair<TestServer::Certificate, TransportHint> cases[] = {
      {TestServer::Certificate::kOtherHost, TransportHint::kCertificateMismatch},
      {TestServer::Certificate::kExpired, TransportHint::kCertificateExpired},
      // Sent alone, the certificate may lack an intermediate or come from a root not trusted.
      {TestServer::Certificate::kUntrustedCa, TransportHint::kIncompleteChain},
  };
  for (const auto& [certificate, hint] : cases) {
    SCOPED_TRACE(static_cast<int>(certificate));
    TestServer server(
        [](const RecordedRequest&) { return jsonReply(200, R"({"jwt":"hm-jwt-secret"})"); },
        TestServer::Scheme::kHttps, certificate);
    const Outcome outcome = runAgainst(server.baseUrl());
    expectOneFailureLine(outcome, "", replaced(kSignInTransport, "{url}", server.baseUrl()));
    EXPECT_EQ(outcome.err, hintText(hint));
    if (testing::kWindows) {
      // Windows test servers get their TLS from a relay, which connects only after a handshake;
      // where WinHTTP names no cause, the refused certificate is fetched by a handshake of its
      // own, which sends nothing.
      EXPECT_LE(server.connectionsAccepted(), 2);
    } else {
      EXPECT_EQ(server.connectionsAccepted(), 1);
    }
    EXPECT_TRUE(server.requests().empty());
  }
}

constexpr const char* kLastLine = "successfully set access permissions for gateway admin group \n";

// A reply body is held up to 64 MiB; a larger one is a read failure of its step, whatever
// member makes it large.
TEST(FaultRunTest, HundredMegabyteSignInReplyEndsTheRunAtSignIn) {
  FakePeers peers;
  const std::string huge(100u << 20, 'x');
  peers.on(kSignIn, jsonReply(200, R"({"jwt":"hm-jwt-secret","token_type":")" + huge + "\"}"));
  const Outcome outcome = runAgainst(peers.url());
  expectOneFailureLine(outcome, "", kSignInBody);
  EXPECT_EQ(outcome.out, kSignInBody + "the reply body is larger than 64 MiB\n");
  EXPECT_TRUE(peers.requestsTo(kListing).empty());
}

// Waits a little for real at each of the run's waits, so that kept connections idle.
class ShortSleep final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds) override { std::this_thread::sleep_for(150ms); }
};

// The server ends kept connections that idle, as nginx with a short keep-alive time does: the
// vault connection kept from the bootstrap dies during the restart wait, and the vault calls
// after it still go through, each once.
TEST(FaultRunTest, KeptConnectionsEndedWhileIdleCostNoCall) {
  if (testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP pools connections process-wide and takes one whose TLS peer "
                    "said goodbye for a live one";
  }
  FakePeers peers;
  peers.endIdleConnections(100ms);
  ShortSleep sleeper;
  const Outcome outcome = runAgainst(peers.url(), kNormalLimit, &sleeper);
  EXPECT_EQ(outcome.status, kExitSuccess) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with(kLastLine)) << outcome.out;
  EXPECT_EQ(peers.requestsTo(kVaultSignIn).size(), 2u);  // the administrator's, the gateway's
}

// A deep tree under a member that no record names is skipped, and freed, without harm.
TEST(FaultRunTest, DeepTreeInAnUnreadMemberIsIgnored) {
  FakePeers peers;
  peers.on(kListing, jsonReply(200, R"({"total":1,"extra":)" + nested(100'000) +
                                        R"(,"resources":[{"public_key_jwk":{"crv":"P-256"}}]})"));
  const Outcome outcome = runAgainst(peers.url());
  EXPECT_EQ(outcome.status, kExitSuccess) << outcome.out.substr(0, 2000);
  EXPECT_TRUE(outcome.out.ends_with(kLastLine));
}

// Interim replies carry headers of their own; only the final reply's headers count, its
// Content-Type included, by which the vault client decodes.
TEST(FaultRunTest, InterimRepliesBeforeTheRealOnesAreSkipped) {
  if (testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP takes an interim reply that carries headers for the final one";
  }
  FakePeers peers;
  // The raw reply ends the connection, and says so as HTTP asks of a server that does.
  const auto interimThen = [](const std::string& body) {
    return raw(
        "HTTP/1.1 103 Early Hints\r\nContent-Type: text/html\r\nLink: </x>\r\n\r\n"
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  peers.on(kSignIn, interimThen(R"({"jwt":"hm-jwt-secret"})"));
  peers.on(kVaultSignIn, interimThen(R"({"token":"t-vault-secret"})"));
  const Outcome outcome = runAgainst(peers.url());
  EXPECT_EQ(outcome.status, kExitSuccess) << outcome.out;
  EXPECT_TRUE(outcome.out.starts_with(kBeforeVault + "successfully got quorvane token \n"))
      << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with(kLastLine)) << outcome.out;
  const auto roles = peers.requestsTo(kRoleCreation);
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_NE(roles[0].body.find("\"token\":\"t-vault-secret\""), std::string::npos);
}

}  // namespace
}  // namespace hn
