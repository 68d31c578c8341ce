// Which redirects the client follows: never out of TLS, and never with the request body to
// another origin. Listeners record whatever reaches them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"
#include "http/http_client.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::RecordedRequest;
using testing::TestServer;

// "/NNN?URL" redirects to URL with status NNN; anything else lands.
CannedReply redirecting(const RecordedRequest& request) {
  CannedReply reply;
  // The "/landing" targets of the tests do not start with "/3" and so end the chain. From "/307?"
  // followed by a URL, the three characters after the slash give status 307, and everything after
  // the first "?" becomes the Location.
  if (request.target.starts_with("/3")) {
    reply.status = std::stoi(request.target.substr(1, 3));
    reply.reason = "Elsewhere";
    reply.headers = {{"Location", request.target.substr(request.target.find('?') + 1)}};
  } else {
    reply.body = "landed";
  }
  return reply;
}

constexpr const char* kSecretBody = R"({"password":"hm-pass-secret"})";

// Each case sends one request to `origin`, whose target tells that server which status and
// location to answer with, and then looks at what the landing server recorded. The three servers
// are shared by all cases, so their records add up.
TEST(RedirectTest, NeverTakesTheBodyOutOfTlsOrToAnotherOrigin) {
  TestServer origin(redirecting);
  TestServer plain(redirecting, TestServer::Scheme::kHttp);
  TestServer other(redirecting);  // another port: another origin
  HttpClient client(testing::testHttpSettings());
  const std::string leavesTls = "it would leave TLS";
  const auto resends = [](int status) {
    return "a " + std::to_string(status) +
           " redirect to another origin would resend the request body";
  };
  struct Case {
    std::string method;
    int status;
    TestServer* landing;
    std::string refusal;  // empty: followed
    std::string landedMethod;
  };
  // Both reasons could apply to a body sent to `plain`, and these cases expect the TLS one. A 303
  // to `plain` is refused although its follow-up has no body, so leaving TLS alone is enough.
  const Case cases[] = {
      {"POST", 307, &plain, leavesTls, ""},
      {"POST", 308, &plain, leavesTls, ""},
      {"GET", 302, &plain, leavesTls, ""},
      {"POST", 303, &plain, leavesTls, ""},
      {"POST", 307, &other, resends(307), ""},
      {"PUT", 308, &other, resends(308), ""},
      {"PUT", 301, &other, resends(301), ""},
      {"PATCH", 302, &other, resends(302), ""},
      // The follow-up carries no body: followed wherever it goes within TLS.
      {"POST", 301, &other, "", "GET"},
      {"POST", 302, &other, "", "GET"},
      {"PUT", 303, &other, "", "GET"},
      {"GET", 307, &other, "", "GET"},
      // Within the origin, the body goes along.
      {"POST", 307, &origin, "", "POST"},
      {"PATCH", 308, &origin, "", "PATCH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " to " + c.landing->baseUrl());
    // Earlier cases may already have landed here, so a refused case is checked against this count
    // and not against zero.
    const std::size_t before = c.landing->requests().size();
    const std::string target = c.landing->baseUrl() + "/landing";
    const std::string url = origin.baseUrl() + "/" + std::to_string(c.status) + "?" + target;
    std::optional<std::string> body;
    if (c.method != "GET") body = kSecretBody;
    auto reply = client.send({c.method, url, {}, body});
    if (c.refusal.empty()) {
      ASSERT_TRUE(reply.ok()) << reply.error().text;
      EXPECT_EQ(reply->body, "landed");
      // When the landing is `origin` itself, it recorded the redirected request too; the last one
      // recorded is the follow-up.
      const RecordedRequest landed = c.landing->requests().back();
      EXPECT_EQ(landed.method, c.landedMethod);
      // A follow-up turned into a GET must arrive without the body, while a kept method must bring
      // it whole.
      EXPECT_EQ(landed.body, c.landedMethod == "GET" ? "" : kSecretBody);
      continue;
    }
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::kTransport);
    // The error text writes the method with only its first letter in upper case: "POST" becomes
    // "Post".
    std::string expected = c.method.substr(0, 1) + asciiLower(c.method.substr(1));
    expected += " \"" + url + "\": refused to follow the redirect to \"";
    expected += target + "\": " + c.refusal;
    EXPECT_EQ(reply.error().text, expected);
    EXPECT_EQ(c.landing->requests().size(), before);
  }
  // Refusal has to come before connecting: not even an empty connection may reach the plain
  // listener.
  EXPECT_EQ(plain.connectionsAccepted(), 0);
  // Covers the followed cases as well: what did reach `other` arrived without the password.
  for (const RecordedRequest& request : other.requests()) {
    EXPECT_EQ(request.body.find("hm-pass-secret"), std::string::npos) << request.method;
  }
}

TEST(RedirectTest, NamesARefusedTargetWithoutItsCredentialsOrQueryValues) {
  TestServer origin([](const RecordedRequest&) {
    CannedReply reply;
    reply.status = 307;
    // Nothing has to listen at this address, since the redirect is refused before a connection is
    // made. The expected text drops the user, password and fragment, and keeps the names of the
    // query parameters but masks their values.
    reply.headers = {{"Location", "http://admin:pw@127.0.0.1:8080/x?token=t0p&page=2#k=v"}};
    return reply;
  });
  HttpClient client(testing::testHttpSettings());
  auto reply = client.send({"POST", origin.baseUrl() + "/go", {}, kSecretBody});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text, "Post \"" + origin.baseUrl() +
                                    "/go\": refused to follow the redirect to "
                                    "\"http://127.0.0.1:8080/x?token=******&page=******\": it "
                                    "would leave TLS");
}

}  // namespace
}  // namespace hn
