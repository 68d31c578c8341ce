/*
 * Exercises the vault operations end to end against a loopback HTTPS server, checking both what
 * goes on the wire and how replies and failures come back. A test calls serve with one canned
 * reply, which starts a server and points a new client at it, then runs operations and inspects
 * the recorded requests or the CallResult. The server, configuration, HTTP client and sign-in
 * model are shared through the fixture. Calling useBaseUrl after serve redirects the client while
 * the server keeps running.
 */
#include "vaultclient/api_v2.h"

#include <gtest/gtest.h>

#include "testing/test_server.h"
#include "vaultclient/client.h"

namespace hn::vault {
namespace {

using hn::testing::CannedReply;
using hn::testing::TestServer;

// The Content-Type is what lets the client decode a reply that has a body; the cases with other
// headers depend on its absence.
const HeaderList kJson = {{"Content-Type", "application/json"}};

CannedReply canned(int status, std::string reason, HeaderList headers, std::string body) {
  CannedReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.headers = std::move(headers);
  reply.body = std::move(body);
  return reply;
}

// A vault API client on a loopback server that answers every request with `reply`.
class VaultApiTest : public ::testing::Test {
 protected:
  // May be called again within a test: the new server and client replace the earlier ones. The
  // handler holds its own copy of the reply, so it does not depend on the argument's lifetime.
  void serve(CannedReply reply) {
    server = std::make_unique<TestServer>([reply](const auto&) { return reply; });
    useBaseUrl(server->baseUrl() + "/quorvane-api/v2");
  }
  // Replaces the client, so a pointer to the previous client's V2Api must not be used afterwards.
  // HTTPClient is set before the client is made; otherwise the client would create its own
  // HttpClient, without the settings that trust the test CA.
  void useBaseUrl(std::string url) {
    cfg.Servers = {ServerConfiguration{std::move(url), "", {}}};
    cfg.HTTPClient = &http;
    client = NewAPIClient(cfg);
  }
  // Takes V2Api from the current client at each call, so it follows every useBaseUrl.
  CallResult<AuthOutput> signIn() { return ApiAuthRequest{{{}, &client->V2Api, &auth}}.Execute(); }

  // The order of these members matters: they are destroyed in reverse, so the client goes before
  // the configuration it refers to, and that before the HttpClient it points to.
  std::unique_ptr<TestServer> server;
  HttpClient http{hn::testing::testHttpSettings()};
  Configuration cfg;
  std::unique_ptr<APIClient> client;
  // Only the id and key are set here; the access-type, gcp-audience and json members expected on
  // the wire come from the defaults.
  Auth auth = [] {
    Auth a = NewAuthWithDefaults();
    a.AccessId = "id";
    a.AccessKey = "key";
    return a;
  }();
};

// Compares the whole body, including the final newline, so a model member that is unset but still
// written would fail the test. The configuration sets no UserAgent, hence no such header is
// expected.
TEST_F(VaultApiTest, PostsJsonWithOnlyTheAgreedHeaders) {
  serve(canned(200, "OK", kJson, R"({"token":"t-1","creds":{"expiry":5}})"));
  const CallResult<AuthOutput> result = signIn();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->model.GetToken(), "t-1");
  EXPECT_EQ(result->response.status, 200);

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/quorvane-api/v2/auth");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_FALSE(request.hasHeader("User-Agent"));
  EXPECT_FALSE(request.hasHeader("Authorization"));
  EXPECT_EQ(request.body, R"({"access-id":"id","access-key":"key","access-type":"access_key",)"
                          R"("gcp-audience":"audience.invalid","json":false})"
                          "\n");
}

// Every operation is a POST, which must not be sent twice: none rides a connection that the
// server may be closing, and the TLS session of the first is resumed by the next.
TEST_F(VaultApiTest, GivesEveryCallAConnectionOfItsOwn) {
  serve(canned(200, "OK", kJson, "{}"));
  ASSERT_TRUE(signIn());
  GetAuthMethod lookup;
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  ASSERT_TRUE((ApiGetAuthMethodRequest{{{}, &client->V2Api, &lookup}}.Execute()));
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/quorvane-api/v2/get-auth-method");
  EXPECT_NE(requests[1].connection, requests[0].connection);
  EXPECT_EQ(server->connectionsAccepted(), 2);
}

TEST_F(VaultApiTest, BaseUrlWithTrailingSlashGivesDoubleSlash) {
  serve(canned(200, "OK", kJson, "{}"));
  // Overrides the base URL that serve has just set; only the trailing slash differs.
  useBaseUrl(server->baseUrl() + "/quorvane-api/v2/");
  ASSERT_TRUE(signIn());
  EXPECT_EQ(server->requests().at(0).target, "/quorvane-api/v2//auth");
}

// Covers the five operations that the tests above do not call. The calls run one after another, so
// the recorded targets are in call order.
TEST_F(VaultApiTest, OperationsUseTheirPaths) {
  serve(canned(200, "OK", kJson, "{}"));
  // Taken after serve, which creates the client that this pointer belongs to.
  V2ApiService* api = &client->V2Api;
  CreateAuthMethodOAuth2 create;
  CreateRole role;
  SetRoleRule rule;
  AssocRoleAuthMethod assoc;
  DescribeItem item;
  ASSERT_TRUE((ApiCreateAuthMethodOAuth2Request{{{}, api, &create}}.Execute()));
  ASSERT_TRUE((ApiCreateRoleRequest{{{}, api, &role}}.Execute()));
  ASSERT_TRUE((ApiSetRoleRuleRequest{{{}, api, &rule}}.Execute()));
  ASSERT_TRUE((ApiAssocRoleAuthMethodRequest{{{}, api, &assoc}}.Execute()));
  ASSERT_TRUE((ApiDescribeItemRequest{{{}, api, &item}}.Execute()));
  std::vector<std::string> targets;
  for (const auto& request : server->requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/quorvane-api/v2/create-auth-method-oauth2",
                         "/quorvane-api/v2/create-role", "/quorvane-api/v2/set-role-rule",
                         "/quorvane-api/v2/assoc-role-am", "/quorvane-api/v2/describe-item"}));
}

TEST_F(VaultApiTest, RepliesBecomeErrorsCarryingTheBodyAndResponse) {
  struct Case {
    CannedReply reply;
    std::string text;                       // the error's text
    std::optional<std::string> modelError;  // absent: no JSONError model
    // Tells a decoded reply without an error member, such as the 404 with {}, from one that could
    // not be decoded, such as the 502; modelError is absent in both.
    bool hasModel;
  };
  const std::string html = "<html>bad gateway</html>";
  // The 409 keeps its status text as the message and has exists in the model. The 300 marks the
  // lowest failing status, and its empty body still counts as decoded. The 502 loses its status
  // text to the decoding message. The last two have status 200 and fail only because the reply
  // cannot be decoded.
  const Case cases[] = {
      {canned(409, "Conflict", kJson, R"({"error":"exists","token":"x"})"), "409 Conflict",
       "exists", true},
      {canned(404, "Not Found", kJson, "{}"), "404 Not Found", std::nullopt, true},
      {canned(300, "Multiple Choices", kJson, ""), "300 Multiple Choices", std::nullopt, true},
      {canned(502, "Bad Gateway", {{"Content-Type", "text/html"}}, html), "undefined response type",
       std::nullopt, false},
      {canned(400, "Bad Request", kJson, "{oops"), "", std::nullopt, false},
      {canned(200, "OK", {{"Content-Type", "text/plain"}}, "hello"), "undefined response type",
       std::nullopt, false},
      {canned(200, "OK", kJson, R"({"token":7})"),
       "json: member \"token\": cannot read number 7 into string", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    serve(c.reply);
    const CallResult<AuthOutput> result = signIn();
    ASSERT_FALSE(result);
    const CallError& failure = result.error();
    const GenericOpenAPIError* generic = failure.genericError();
    ASSERT_NE(generic, nullptr);
    // An empty text stands for a message of which only the beginning is checked, as for the body
    // {oops.
    if (c.text.empty()) {
      EXPECT_TRUE(generic->Error().starts_with("invalid JSON")) << generic->Error();
    } else {
      EXPECT_EQ(generic->Error(), c.text);
    }
    // The raw body is looked up in the error, since the response has had its body moved out.
    EXPECT_EQ(generic->Body(), c.reply.body);
    ASSERT_EQ(generic->model.has_value(), c.hasModel);
    if (c.hasModel) {
      EXPECT_EQ(generic->model->Error, c.modelError);
    }
    ASSERT_TRUE(failure.response);
    EXPECT_EQ(failure.status(), c.reply.status);
  }
}

TEST_F(VaultApiTest, EmptySuccessReplyGivesAnEmptyModel) {
  // No Content-Type is sent either: an empty body is accepted before the type is looked at.
  serve(canned(200, "OK", {}, ""));
  const CallResult<AuthOutput> result = signIn();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(result->model.Token);
}

TEST_F(VaultApiTest, FailuresBeforeAnyReplyCarryNoResponse) {
  serve(canned(200, "OK", kJson, "{}"));

  // The client refers to cfg itself, so clearing the list takes effect without making a new
  // client.
  cfg.Servers.clear();
  const CallResult<AuthOutput> noServer = signIn();
  ASSERT_FALSE(noServer);
  ASSERT_NE(noServer.error().genericError(), nullptr);
  EXPECT_EQ(noServer.error().text(), "Index 0 out of range -1");
  EXPECT_EQ(noServer.error().genericError()->Body(), "");
  EXPECT_FALSE(noServer.error().response);

  // A base URL is needed again, because its lookup comes before the body check and would fail
  // first.
  useBaseUrl(server->baseUrl());
  const CallResult<AuthOutput> noBody = ApiAuthRequest{{{}, &client->V2Api, nullptr}}.Execute();
  ASSERT_FALSE(noBody);
  EXPECT_EQ(noBody.error().genericError(), nullptr);
  EXPECT_EQ(noBody.error().text(), "body is required and must be specified");
  EXPECT_FALSE(noBody.error().response);
  // Neither of the two failures above got as far as sending a request.
  EXPECT_TRUE(server->requests().empty());

  // A base URL typed without its scheme parses, and no request can go there.
  useBaseUrl("appliance.invalid/quorvane-api/v2");
  const CallResult<AuthOutput> noScheme = signIn();
  ASSERT_FALSE(noScheme);
  EXPECT_EQ(noScheme.error().text(),
            "Post \"appliance.invalid/quorvane-api/v2/auth\": unsupported protocol scheme \"\"");
  EXPECT_FALSE(noScheme.error().response);

  // TLS spoken to a plain HTTP server: the transport fails.
  TestServer plain([](const auto&) { return CannedReply{}; }, TestServer::Scheme::kHttp);
  // The https scheme is deliberate: it makes the client start a TLS handshake with a server that
  // speaks plain HTTP.
  useBaseUrl("https://localhost:" + std::to_string(plain.port()));
  const CallResult<AuthOutput> transport = signIn();
  ASSERT_FALSE(transport);
  EXPECT_EQ(transport.error().genericError(), nullptr);
  // Only the presence of a message is checked, not its wording.
  EXPECT_FALSE(transport.error().text().empty());
  EXPECT_FALSE(transport.error().response);
}

}  // namespace
}  // namespace hn::vault
