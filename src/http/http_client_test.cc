#include "http/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/text.h"
#include "http/exchange.h"
#include "http/transport_differences_test.h"
#include "testing/loopback_socket.h"
#include "testing/platform.h"
#include "testing/test_server.h"

#ifdef _WIN32
// The C runtime of Windows has no setenv; an empty value removes a variable there.
int setenv(const char* name, const char* value, int) {
  return _putenv_s(name, value);
}
int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
#endif

namespace hn {
namespace {

using testing::CannedReply;
using testing::causeWording;
using testing::expectSentHeaders;
using testing::gzipOffered;
using testing::kWindows;
using testing::RecordedRequest;
using testing::TestServer;
using namespace std::chrono_literals;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

CannedReply okReply(std::string body = "fine") {
  CannedReply reply;
  reply.body = std::move(body);
  return reply;
}

HttpRequest get(const std::string& url) {
  return HttpRequest{"GET", url, {}, std::nullopt};
}

TEST(HttpClientTest, SendsOnlyTheCallersHeadersBesidesHostLengthAndGzipOffer) {
  TestServer server([](const RecordedRequest&) { return okReply(); });
  HttpClient client(testing::testHttpSettings());
  HttpRequest request{"POST", server.baseUrl() + "/plain", {}, "{}"};
  ASSERT_TRUE(client.send(request).ok());
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "text/x-mine"}};
  ASSERT_TRUE(client.send(request).ok());

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  const std::string host = "localhost:" + std::to_string(server.port());
  // A POST keeps no connection.
  expectSentHeaders(seen[0].headers,
                    {{"Host", host}, {"Accept-Encoding", "gzip"}, {"Content-Length", "2"}}, false);
  expectSentHeaders(seen[1].headers,
                    {{"Host", host},
                     {"Accept", "application/json"},
                     {"Content-Type", "text/x-mine"},
                     {"Accept-Encoding", "gzip"},
                     {"Content-Length", "2"}},
                    false);
}

// As browsers and Go's client do, the user part of a URL signs the request in, unless the caller
// says otherwise.
TEST(HttpClientTest, SendsTheUserPartOfTheUrlAsBasicCredentials) {
  TestServer server([](const RecordedRequest&) { return okReply(); });
  HttpClient client(testing::testHttpSettings());
  const std::string hostPort = "localhost:" + std::to_string(server.port());
  ASSERT_TRUE(client.send(get("https://ad%3Amin:p%40ss@" + hostPort + "/")).ok());
  ASSERT_TRUE(client.send(get("https://admin@" + hostPort + "/")).ok());
  ASSERT_TRUE(client
                  .send({"GET",
                         "https://admin:pw@" + hostPort + "/",
                         {{"Authorization", "Bearer t"}},
                         std::nullopt})
                  .ok());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Authorization"), "Basic YWQ6bWluOnBAc3M=");  // "ad:min:p@ss"
  EXPECT_EQ(seen[1].header("Authorization"), "Basic YWRtaW46");          // "admin:"
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer t");
  EXPECT_EQ(seen[0].header("Host"), hostPort);
}

TEST(HttpClientTest, SendsABodyWithAnyMethodAndOnlyWhenPresent) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string contentLength;  // empty: no such header
  };
  const Case cases[] = {
      {"GET", "{\"q\":1}", "7"},    {"POST", "", "0"},
      {"PATCH", "x", "1"},          {"PUT", std::nullopt, "0"},
      {"DELETE", std::nullopt, ""},
  };
  TestServer server([](const RecordedRequest&) { return okReply(); });
  HttpClient client(testing::testHttpSettings());
  for (const Case& c : cases) {
    ASSERT_TRUE(client.send({c.method, server.baseUrl() + "/b", {}, c.body}).ok()) << c.method;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].method);
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].body, cases[i].body.value_or(""));
    EXPECT_EQ(seen[i].header("Content-Length"), cases[i].contentLength);
    EXPECT_FALSE(seen[i].hasHeader("Transfer-Encoding"));
  }
}

TEST(HttpClientTest, GivesTheReplysStatusLineHeadersAndDecodedBody) {
  TestServer server([](const RecordedRequest& request) {
    CannedReply reply;
    if (request.target == "/gzip") {
      reply.headers = {{"Content-Encoding", "gzip"}};
      reply.body = std::string(
          "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\xc8\x49\xcc\xcc\x53\xb2\x52\x2a"
          "\x49\xad\x28\x51\xaa\x05\x00\x96\x49\x1f\x35\x10\x00\x00\x00",
          36);
    } else {
      reply.status = 409;
      reply.reason = "Conflict Of Interest";
      reply.headers = {{"X-Kind", "dup"}};
      reply.body = "exists";
    }
    return reply;
  });
  HttpClient client(testing::testHttpSettings());

  auto gzip = client.send(get(server.baseUrl() + "/gzip"));
  if (gzipOffered()) {
    ASSERT_TRUE(gzip.ok()) << gzip.error().text;
    EXPECT_EQ(gzip->body, "{\"plain\":\"text\"}");
  } else {  // compressed bytes unasked for are no body to hand on
    ASSERT_FALSE(gzip.ok());
    EXPECT_EQ(gzip.error().kind, HttpError::Kind::kReadBody) << gzip.error().text;
  }

  auto conflict = client.send(get(server.baseUrl() + "/conflict"));
  ASSERT_TRUE(conflict.ok()) << conflict.error().text;
  EXPECT_EQ(conflict->status, 409);
  EXPECT_EQ(conflict->statusText, "409 Conflict Of Interest");
  EXPECT_EQ(conflict->header("x-kind"), "dup");
  EXPECT_EQ(conflict->body, "exists");
}

TEST(HttpClientTest, GivesTheFinalReplyAfterAnInterimOneWithHeaders) {
  if (testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP fails an interim reply that carries headers";
  }
  TestServer server([](const RecordedRequest&) {
    CannedReply reply;
    reply.raw =
        "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n"
        "HTTP/1.1 201 Made It\r\nX-Late: 2\r\nContent-Length: 2\r\n\r\nok";
    return reply;
  });
  HttpClient client(testing::testHttpSettings());
  auto interim = client.send(get(server.baseUrl() + "/interim"));
  ASSERT_TRUE(interim.ok()) << interim.error().text;
  EXPECT_EQ(interim->status, 201);
  EXPECT_EQ(interim->statusText, "201 Made It");
  EXPECT_EQ(interim->headers, (HeaderList{{"X-Late", "2"}, {"Content-Length", "2"}}));
  EXPECT_EQ(interim->body, "ok");
}

// Two lengths leave the end of the body to a guess; after a protocol switch, what follows is
// no HTTP reply.
TEST(HttpClientTest, RefusesToReadAReplyWithTwoLengthsOrAnUnaskedProtocolSwitch) {
  TestServer server([](const RecordedRequest& request) {
    CannedReply reply;
    const std::string& target = request.target;
    if (target == "/same") {
      reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello";
    }
    if (target == "/two") {
      reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!";
    }
    if (target == "/list") reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!";
    if (target == "/switch") {
      reply.raw =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
          "GARBAGE";
    }
    return reply;
  });
  HttpClient client(testing::testHttpSettings());
  auto same = client.send(get(server.baseUrl() + "/same"));
  ASSERT_TRUE(same.ok()) << same.error().text;
  EXPECT_EQ(same->body, "hello");

  const std::string twoLengths = "the reply has two different Content-Length values, 5 and 6";
  const std::string unasked =
      "unexpected 101 Switching Protocols: the request asked for no protocol switch";
  for (const auto& [path, text] : {std::pair{"/two", twoLengths}, std::pair{"/list", twoLengths},
                                   std::pair{"/switch", unasked}}) {
    auto reply = client.send(get(server.baseUrl() + path));
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::kReadBody) << path;
    EXPECT_EQ(reply.error().text, text);
  }
  auto exchanged =
      DoRequestWithRetry(client, "POST", server.baseUrl() + "/switch", "{}", nullptr, 200);
  ASSERT_FALSE(exchanged.ok());
  EXPECT_EQ(exchanged.error().text, "read body failed. error: " + unasked);
}

TEST(HttpClientTest, RejectsRequestsThatCannotBeBuiltWithoutSendingThem) {
  TestServer server([](const RecordedRequest&) { return okReply(); });
  HttpClient client(testing::testHttpSettings());
  const std::string url = server.baseUrl() + "/x";
  const HttpRequest requests[] = {
      {"GE T", url, {}, std::nullopt},
      {"", url, {}, std::nullopt},
      {"GET", "::not a url", {}, std::nullopt},
      {"GET", "https://localhost/a b", {}, std::nullopt},
      {"GET", url, {{"X-Bad", "a\r\nInjected: yes"}}, std::nullopt},
      {"GET", url, {{"Bad Name", "v"}}, std::nullopt},
  };
  for (const HttpRequest& request : requests) {
    auto reply = client.send(request);
    ASSERT_FALSE(reply.ok()) << request.method << " " << request.url;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::kBuild) << reply.error().text;
  }
  EXPECT_EQ(server.connectionsAccepted(), 0);
}

TEST(HttpClientTest, ReportsFailuresBeforeAndAfterTheStatusLineApart) {
  TestServer server([](const RecordedRequest& request) {
    CannedReply reply;
    if (request.target == "/stall") reply.delay = 2s;
    if (request.target == "/short") reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    if (request.target == "/badgzip") {
      reply.raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!";
    }
    if (request.target == "/close") reply.raw = "";
    if (request.target == "/reset") reply.reset = true;
    return reply;
  });
  HttpClient client(testing::testHttpSettings());
  HttpSettings impatient = testing::testHttpSettings();
  impatient.timeout = 300ms;
  HttpClient impatientClient(impatient);
  const std::string base = server.baseUrl();

  auto stalled = impatientClient.send({"post", base + "/stall", {}, "{}"});
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, HttpError::Kind::kTransport);
  EXPECT_EQ(stalled.error().text, "Post \"" + base + "/stall\": the time limit of 300 ms ran out");

  for (const char* path : {"/close", "/reset"}) {
    auto reply = client.send(get(base + path));
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::kTransport) << reply.error().text;
  }

  // WinHTTP's own decoder words a bad gzip stream its own way.
  for (const auto& [path, cause] :
       {std::pair{"/short", std::string("the connection ended before the whole reply body came "
                                        "(3 of 10 bytes)")},
        std::pair{"/badgzip", causeWording("gzip: ", "")}}) {
    auto reply = client.send(get(base + path));
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::kReadBody) << path;
    EXPECT_TRUE(reply.error().text.starts_with(cause)) << reply.error().text;
  }
  EXPECT_EQ(server.requests().size(), 5u);  // one attempt each, no retry
}

TEST(HttpClientTest, ReportsAnUnreachableHostAsATransportErrorWithoutThePassword) {
  int port = 0;
  {
    TestServer gone([](const RecordedRequest&) { return okReply(); });
    port = gone.port();
  }
  HttpClient client(testing::testHttpSettings());
  const std::string hostAndPath = "localhost:" + std::to_string(port) + "/";
  auto reply = client.send({"PATCH", "https://admin:s3cret@" + hostAndPath, {}, "{}"});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, HttpError::Kind::kTransport);
  EXPECT_EQ(reply.error().text,
            "Patch \"https://admin:******@" + hostAndPath + "\": connection refused");
}

TEST(HttpClientTest, VerifiesTheServersCertificateChainAndName) {
  struct Case {
    TestServer::Certificate certificate;
    bool trustTestCa;
    bool accepted;
  };
  const Case cases[] = {
      {TestServer::Certificate::kLocalhost, true, true},
      // Windows trusts its store alone, which the test run made trust the test CA.
      {TestServer::Certificate::kLocalhost, false, kWindows},
      {TestServer::Certificate::kUntrustedCa, true, false},
      {TestServer::Certificate::kOtherHost, true, false},
      {TestServer::Certificate::kExpired, true, false},
  };
  for (const Case& c : cases) {
    TestServer server([](const RecordedRequest&) { return okReply(); }, TestServer::Scheme::kHttps,
                      c.certificate);
    HttpClient client(c.trustTestCa ? testing::testHttpSettings() : HttpSettings{});
    auto reply = client.send(get(server.baseUrl() + "/"));
    EXPECT_EQ(reply.ok(), c.accepted) << static_cast<int>(c.certificate) << c.trustTestCa;
    if (!reply.ok()) {
      EXPECT_EQ(reply.error().kind, HttpError::Kind::kTransport);
    }
    EXPECT_EQ(server.requests().size(), c.accepted ? 1u : 0u);
  }
}

// Making a client reads nothing: the trust anchors are read by the first https exchange.
TEST(HttpClientTest, ReadsTheTrustAnchorsAtTheFirstHttpsExchange) {
  TestServer server([](const RecordedRequest&) { return okReply(); });
  HttpClient client;
  ScopedEnv certFile("SSL_CERT_FILE", testing::testCaFile().c_str());
  auto reply = client.send(get(server.baseUrl() + "/"));
  EXPECT_TRUE(reply.ok()) << reply.error().text;
}

TEST(HttpClientTest, NamesAnUnreadableCaFileOnlyWhenAnHttpsExchangeNeedsIt) {
  if (kWindows) GTEST_SKIP() << "Windows takes its trust anchors from the system store alone";
  TestServer plain([](const RecordedRequest&) { return okReply(); }, TestServer::Scheme::kHttp);
  TestServer secure([](const RecordedRequest&) { return okReply(); });
  ScopedEnv certFile("SSL_CERT_FILE", "/nonexistent/ca.pem");
  HttpClient client;
  auto cleartext = client.send(get(plain.baseUrl() + "/"));
  EXPECT_TRUE(cleartext.ok()) << cleartext.error().text;
  auto reply = client.send(get(secure.baseUrl() + "/"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text,
            "Get \"" + secure.baseUrl() + "/\": cannot read CA file \"/nonexistent/ca.pem\"");
  EXPECT_EQ(secure.connectionsAccepted(), 0);
}

TEST(HttpClientTest, IgnoresProxySettingsFromTheEnvironment) {
  TestServer server([](const RecordedRequest&) { return okReply(); });
  const std::string dead = "http://127.0.0.1:1";
  ScopedEnv https("https_proxy", dead.c_str());
  ScopedEnv http("http_proxy", dead.c_str());
  ScopedEnv all("ALL_PROXY", dead.c_str());
  HttpClient client(testing::testHttpSettings());
  auto reply = client.send(get(server.baseUrl() + "/"));
  EXPECT_TRUE(reply.ok()) << reply.error().text;
}

// Redirects to /hop/N-1 until N reaches 0; "/to?URL" redirects to URL with the status "/to" had.
CannedReply redirecting(const RecordedRequest& request) {
  CannedReply reply;
  const std::string& target = request.target;
  if (target.starts_with("/hop/")) {
    const int left = std::stoi(target.substr(5));
    if (left == 0) return okReply("arrived");
    reply.status = 302;
    reply.reason = "Found";
    reply.headers = {{"Location", "/hop/" + std::to_string(left - 1)}};
  } else if (target.starts_with("/3")) {  // "/303?http://..."
    reply.status = std::stoi(target.substr(1, 3));
    reply.reason = "Elsewhere";
    reply.headers = {{"Location", target.substr(target.find('?') + 1)}};
  } else {
    reply.body = "landed";
  }
  return reply;
}

TEST(HttpClientTest, FollowsAtMostTheAllowedNumberOfRedirects) {
  TestServer server(redirecting);
  HttpClient client(testing::testHttpSettings());
  auto ten = client.send(get(server.baseUrl() + "/hop/10"));
  ASSERT_TRUE(ten.ok()) << ten.error().text;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->statusText, "200 OK");

  auto eleven = client.send(get(server.baseUrl() + "/hop/11"));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().kind, HttpError::Kind::kTransport);
  EXPECT_NE(eleven.error().text.find("stopped after 10 redirects"), std::string::npos)
      << eleven.error().text;
  EXPECT_EQ(server.requests().size(), 11u + 11u);
}

TEST(HttpClientTest, RedirectsLikeABrowserAndKeepsCredentialsAtTheirOrigin) {
  TestServer server(redirecting);
  TestServer other(redirecting);
  HttpClient client(testing::testHttpSettings());
  const HeaderList headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "a/b"}};
  struct Case {
    std::string method;
    std::string landedMethod;
    int status;
    bool otherOrigin;
    bool bodyKept;
  };
  const Case cases[] = {
      {"POST", "GET", 302, false, false}, {"POST", "GET", 301, false, false},
      {"PUT", "GET", 303, false, false},  {"PUT", "PUT", 302, false, true},
      {"POST", "POST", 307, false, true}, {"PATCH", "PATCH", 308, false, true},
      {"POST", "GET", 302, true, false},  {"GET", "GET", 303, false, false},
  };
  for (const Case& c : cases) {
    TestServer& landing = c.otherOrigin ? other : server;
    const std::string url =
        server.baseUrl() + "/" + std::to_string(c.status) + "?" + landing.baseUrl() + "/landing";
    auto reply = client.send({c.method, url, headers, "{\"k\":1}"});
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->body, "landed");
    const RecordedRequest landed = landing.requests().back();
    EXPECT_EQ(landed.target, "/landing");
    EXPECT_EQ(landed.method, c.landedMethod);
    EXPECT_EQ(landed.body, c.bodyKept ? "{\"k\":1}" : "");
    EXPECT_EQ(landed.hasHeader("Content-Type"), c.bodyKept);
    EXPECT_EQ(landed.hasHeader("Authorization"), !c.otherOrigin);
  }
}

TEST(HttpClientTest, RefusesRedirectsToOtherProtocols) {
  TestServer server(redirecting);
  HttpClient client(testing::testHttpSettings());
  auto reply = client.send(get(server.baseUrl() + "/302?ftp://localhost/file"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, HttpError::Kind::kTransport);
  EXPECT_EQ(reply.error().text,
            "Get \"ftp://localhost/file\": unsupported protocol scheme \"ftp\"");
}

TEST(HttpClientTest, KeepsConnectionsAliveUnlessAskedToClose) {
  TestServer server([](const RecordedRequest&) { return okReply(); });
  HttpClient client(testing::testHttpSettings());
  HttpRequest request = get(server.baseUrl() + "/");
  ASSERT_TRUE(client.send(request).ok());
  ASSERT_TRUE(client.send(request).ok());
  request.closeConnection = true;
  ASSERT_TRUE(client.send(request).ok());
  ASSERT_TRUE(client.send(request).ok());

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  if (kWindows) {
    EXPECT_EQ(seen[1].header("Connection"), "Keep-Alive");  // WinHTTP's own line
  } else {
    EXPECT_FALSE(seen[1].hasHeader("Connection"));
  }
  EXPECT_EQ(seen[2].header("Connection"), "close");
  EXPECT_EQ(seen[3].header("Connection"), "close");
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  if (testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP pools connections process-wide, so a closing request may "
                    "ride a kept connection";
  }
  EXPECT_NE(seen[2].connection, seen[3].connection);
  EXPECT_NE(seen[2].connection, seen[1].connection);
  EXPECT_EQ(server.connectionsAccepted(), 3);
}

TEST(HttpClientTest, FramesEveryUnsupportedSchemeAsATransportErrorAndBadUrlsAsBuildErrors) {
  HttpClient client(testing::testHttpSettings());
  const struct {
    HttpRequest request;
    HttpError::Kind kind;
    std::string text;
  } cases[] = {
      {{"POST", "ftp://host/x", {}, "{}"},
       HttpError::Kind::kTransport,
       "Post \"ftp://host/x\": unsupported protocol scheme \"ftp\""},
      {{"GET", "gopher://u:pw@host/x", {}, std::nullopt},
       HttpError::Kind::kTransport,
       "Get \"gopher://u:******@host/x\": unsupported protocol scheme \"gopher\""},
      {{"DELETE", "mailto:admin@example.com", {}, std::nullopt},
       HttpError::Kind::kTransport,
       // Without "//", "mailto:admin" may be a user and a password typed without a scheme.
       "Delete \"mailto:******@example.com\": unsupported protocol scheme \"mailto\""},
      // Without a scheme, a URL is a reference that no request can go to.
      {{"POST", "hm.example/api", {}, "{}"},
       HttpError::Kind::kTransport,
       "Post \"hm.example/api\": unsupported protocol scheme \"\""},
      {{"POST", "hm.example:8443/api", {}, "{}"},
       HttpError::Kind::kTransport,
       "Post \"hm.example:8443/api\": unsupported protocol scheme \"hm.example\""},
      {{"POST", "127.0.0.1:8443/api", {}, "{}"},
       HttpError::Kind::kBuild,
       "parse \"127.0.0.1:8443/api\": first path segment in URL cannot contain colon"},
      {{"GET", "https://hm.example:99999/", {}, std::nullopt},
       HttpError::Kind::kBuild,
       "parse \"https://hm.example:99999/\": invalid port \":99999\" after host"},
      {{"GET", "https://admin:p/w@hm.example/api", {}, std::nullopt},
       HttpError::Kind::kBuild,
       "parse \"https://admin:******@hm.example/api\": invalid port after host"},
      {{"GET", "https:///api", {}, std::nullopt},
       HttpError::Kind::kBuild,
       "parse \"https:///api\": no host in the URL"},
  };
  for (const auto& c : cases) {
    auto reply = client.send(c.request);
    ASSERT_FALSE(reply.ok()) << c.request.url;
    EXPECT_EQ(reply.error().kind, c.kind) << c.request.url;
    EXPECT_EQ(reply.error().text, c.text);
  }
}

TEST(HttpClientTest, SendsThePathAsBuiltDotSegmentsIncluded) {
  TestServer server([](const RecordedRequest&) { return okReply(); });
  HttpClient client(testing::testHttpSettings());
  const std::string targets[] = {"/x/..", "/a/./b/../c", "/api/items/%2E%2E", "/api/items/%2E?q=."};
  for (const std::string& target : targets) {
    auto reply = client.send(get(server.baseUrl() + target));
    ASSERT_TRUE(reply.ok()) << reply.error().text;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(targets));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, targets[i]);
}

// The cause of a failure in words, once, the same on every platform, with the hint that goes
// with it; no library's function name.
TEST(HttpClientTest, NamesTheCauseOfATransportFailureAndWhatToCheck) {
  int closedPort = 0;
  {
    auto listener = testing::listenOnLoopback();
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    closedPort = listener->port;
  }
  const auto https = [](TestServer::Certificate certificate) {
    return std::make_unique<TestServer>([](const RecordedRequest&) { return okReply(); },
                                        TestServer::Scheme::kHttps, certificate);
  };
  const auto untrusted = https(TestServer::Certificate::kUntrustedCa);
  const auto otherHost = https(TestServer::Certificate::kOtherHost);
  const auto expired = https(TestServer::Certificate::kExpired);
  const auto cnOnly = https(TestServer::Certificate::kCnOnly);
  const auto rsaOnly = https(TestServer::Certificate::kRsaKeyExchangeOnly);
  TestServer peer([](const RecordedRequest& request) {
    CannedReply reply = okReply();
    if (request.target == "/stall") reply.delay = 2s;
    if (request.target == "/close") reply.raw = "";
    if (request.target == "/reset") reply.reset = true;
    return reply;
  });
  HttpSettings settings = testing::testHttpSettings();
  settings.timeout = 300ms;
  HttpClient impatient(settings);
  // A slow first handshake (Wine's) must not run into the short limit.
  HttpClient client(testing::testHttpSettings());
  // A label longer than DNS allows fails in the resolver without a query leaving the machine.
  const std::string unresolvable = "https://" + std::string(64, 'a') + ".test/";
  const std::string mismatch =
      "certificate name mismatch: the certificate does not name the host among its subject "
      "alternative names (it names ";
  const struct {
    std::string url;
    std::string words;
    TransportHint hint;
    const TestServer* refusing = nullptr;
  } cases[] = {
      // Sent alone, the certificate does not say whether an intermediate or the root is missing.
      {untrusted->baseUrl() + "/",
       "certificate not trusted: no certificate authority trusted here issued it, and the server "
       "sent no intermediate certificate with it (its issuer: CN=hnctl untrusted CA)",
       TransportHint::kIncompleteChain, untrusted.get()},
      {otherHost->baseUrl() + "/", mismatch + "other-host.invalid)",
       TransportHint::kCertificateMismatch, otherHost.get()},
      {expired->baseUrl() + "/", "certificate expired or not yet valid",
       TransportHint::kCertificateExpired, expired.get()},
      {"https://localhost:" + std::to_string(closedPort) + "/", "connection refused",
       TransportHint::kConnectionRefused},
      {unresolvable, "host not found", TransportHint::kHostNotResolved},
      {peer.baseUrl() + "/stall", "the time limit of 300 ms ran out", TransportHint::kTimedOut},
      {peer.baseUrl() + "/close", "the server closed the connection without replying",
       TransportHint::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto reply = (c.url.ends_with("/stall") ? impatient : client).send(get(c.url));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::kTransport) << reply.error().text;
    if (c.refusing) {
      EXPECT_EQ(c.refusing->requests().size(), 0u);
    }
    EXPECT_EQ(reply.error().text, "Get " + hn::quoted(c.url) + ": " + c.words);
    EXPECT_EQ(reply.error().hint, c.hint);
  }
  // A reset is a reset where the platform can tell it from a close.
  auto reset = client.send(get(peer.baseUrl() + "/reset"));
  ASSERT_FALSE(reset.ok());
  EXPECT_TRUE(reset.error().text.ends_with(": connection reset by the server") ||
              reset.error().text.ends_with(": the server closed the connection without replying"))
      << reset.error().text;

  // Strict TLS: a certificate that names its host only in the subject's common name, and a
  // peer without forward secrecy, never see the request. Windows leaves both to the system.
  for (const auto& [server, words] :
       {std::pair{cnOnly.get(), mismatch + "none)"},
        std::pair{rsaOnly.get(), std::string("TLS handshake failed: the server offers no TLS "
                                             "version and cipher suite that this client "
                                             "accepts (TLS 1.3, or TLS 1.2 with forward "
                                             "secrecy)")}}) {
    auto reply = client.send({"POST", server->baseUrl() + "/", {}, "{\"password\":\"pw\"}"});
    if (kWindows) continue;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text, "Post " + hn::quoted(server->baseUrl() + "/") + ": " + words);
    EXPECT_EQ(server->requests().size(), 0u);
  }
}

// A server that leaves out its intermediate certificate is told apart from one whose chain ends
// at an authority not trusted here: each gets its own cause and hint.
TEST(HttpClientTest, TellsAMissingIntermediateFromAnUntrustedRoot) {
  if (kWindows) GTEST_SKIP() << "the Windows tests trust only the test CA in the system store";
  const auto server = [](TestServer::Certificate certificate) {
    return std::make_unique<TestServer>([](const RecordedRequest&) { return okReply(); },
                                        TestServer::Scheme::kHttps, certificate);
  };
  const auto chained = server(TestServer::Certificate::kWithIntermediate);
  const auto unchained = server(TestServer::Certificate::kWithoutIntermediate);
  HttpSettings trustingChainRoot;
  trustingChainRoot.extraCaFile = testing::testChainRootFile();
  HttpClient client(trustingChainRoot);
  HttpClient testCaOnly(testing::testHttpSettings());

  auto whole = client.send(get(chained->baseUrl() + "/"));
  EXPECT_TRUE(whole.ok()) << whole.error().text;

  auto missing = client.send(get(unchained->baseUrl() + "/"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "Get " + hn::quoted(unchained->baseUrl() + "/") +
                ": certificate not trusted: no certificate authority trusted here issued it, and "
                "the server sent no intermediate certificate with it (its issuer: CN=hnctl test "
                "intermediate)");
  EXPECT_EQ(missing.error().hint, TransportHint::kIncompleteChain);

  auto untrustedRoot = testCaOnly.send(get(chained->baseUrl() + "/"));
  ASSERT_FALSE(untrustedRoot.ok());
  EXPECT_EQ(untrustedRoot.error().text,
            "Get " + hn::quoted(chained->baseUrl() + "/") +
                ": certificate not trusted: no certificate authority trusted here signed it");
  EXPECT_EQ(untrustedRoot.error().hint, TransportHint::kUntrustedCertificate);
  EXPECT_EQ(unchained->requests().size() + chained->requests().size(), 1u);
}

class RecordingObserver final : public ExchangeObserver {
 public:
  struct Seen {
    std::string method;
    std::string url;
    int status;
    std::optional<HttpError> error;
    std::chrono::milliseconds elapsed;
    std::size_t bytesSent;
    std::size_t bytesReceived;
    std::string body;
  };
  void onExchange(const ExchangeRecord& record) override {
    seen.push_back({std::string(record.method), std::string(record.url), record.status,
                    record.error ? std::optional<HttpError>(*record.error) : std::nullopt,
                    record.elapsed, record.bytesSent, record.bytesReceived,
                    std::string(record.body)});
  }
  std::vector<Seen> seen;
};

TEST(HttpClientTest, TellsTheObserverOfEachExchangeOnceAfterItsRedirects) {
  TestServer server([](const RecordedRequest& request) {
    CannedReply reply = okReply("{\"made\":true}");
    if (request.target == "/moved") {
      reply.status = 307;
      reply.headers = {{"Location", "/made"}};
      reply.body.clear();
    }
    if (request.target == "/made") {
      reply.status = 201;
      reply.delay = 50ms;
    }
    if (request.target == "/short") reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    return reply;
  });
  HttpClient client(testing::testHttpSettings());
  RecordingObserver observer;
  client.setObserver(&observer);
  const std::string moved = server.baseUrl() + "/moved";
  ASSERT_TRUE(client.send({"POST", moved, {}, "{\"k\":1}"}).ok());
  EXPECT_FALSE(client.send(get(server.baseUrl() + "/short")).ok());
  EXPECT_FALSE(client.send(get("ftp://host/x")).ok());
  client.setObserver(nullptr);
  ASSERT_TRUE(client.send(get(server.baseUrl() + "/made")).ok());

  ASSERT_EQ(observer.seen.size(), 3u);
  const auto& made = observer.seen[0];
  EXPECT_EQ(made.method, "POST");
  EXPECT_EQ(made.url, moved);
  EXPECT_EQ(made.status, 201);
  EXPECT_FALSE(made.error);
  EXPECT_GE(made.elapsed, 50ms);
  EXPECT_EQ(made.bytesSent, 7u);
  EXPECT_EQ(made.bytesReceived, 13u);
  EXPECT_EQ(made.body, "{\"made\":true}");

  const auto& cut = observer.seen[1];
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(cut.error->kind, HttpError::Kind::kReadBody);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "");

  const auto& refused = observer.seen[2];
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->text, "Get \"ftp://host/x\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.bytesReceived, 0u);
}

}  // namespace
}  // namespace hn
