/*
 * Runs the identity and access operations of QuorvaneConn against a local test server, checking
 * their results and the JSON bodies they send. The fixture's serve() starts a server that answers
 * by operation path and connects a new QuorvaneConn to it, so the recorded requests count from 0
 * again after each call. Results are reduced to an Outcome, a success flag with a text, so that a
 * table row can state what it expects as one value. The last test uses connect() alone, with a URL
 * on which no reply can arrive.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quorvane/quorvane_conn.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::RecordedRequest;
using testing::TestServer;

// This must stay an array, because sizeof(kApi) - 1 gives the length of the prefix to cut from a
// request target: 17 - 1 = 16, which turns "/quorvane-api/v2/auth" into "/auth".
constexpr char kApi[] = "/quorvane-api/v2";

CannedReply json(int status, std::string body) {
  CannedReply reply;
  reply.status = status;
  // No expected text contains this phrase, so a message that took the reason instead of the body
  // would fail the comparison.
  reply.reason = status == 409 ? "Conflict" : "Whatever";
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

// Replies by operation path ("/auth"); an unrouted path gets a 599.
using Routes = std::map<std::string, CannedReply>;

// What an operation gave: its value or its error's text.
struct Outcome {
  bool ok;
  std::string text;
  // GoogleTest needs this operator to compare outcomes, and the one below to print them when they
  // differ.
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.ok ? "ok: " : "error: ") << o.text;
  }
};
// Only the error's text is kept; its status and raw body are not checked through an Outcome.
Outcome outcome(const Result<std::string>& r) {
  return r ? Outcome{true, *r} : Outcome{false, r.error().text};
}
// A Status has no value, so success becomes the empty text that success() gives by default.
Outcome outcome(const Status<>& s) {
  return s ? Outcome{true, ""} : Outcome{false, s.error().text};
}
Outcome success(std::string text = "") {
  return {true, std::move(text)};
}
Outcome failure(std::string text) {
  return {false, std::move(text)};
}

// The pointers are null until a test calls serve() or connect(). paths() and body() read from
// `server`, so they need serve() first.
class IdentityTest : public ::testing::Test {
 protected:
  void serve(Routes routes) {
    // The old connection goes before the server it talks to is replaced.
    conn.reset();
    // The routes are moved into the handler, so they live as long as it does and do not depend on
    // the caller's table.
    server = std::make_unique<TestServer>([routes = std::move(routes)](const RecordedRequest& r) {
      const auto route = routes.find(r.target.substr(sizeof(kApi) - 1));
      return route != routes.end() ? route->second : json(599, "");
    });
    connect(server->baseUrl() + kApi);
  }
  void connect(std::string apiUrl) {
    // The connection keeps a reference to the appliance, so it has to go before the next statement
    // destroys the old one.
    conn.reset();
    // The reserved .invalid domain never resolves, so a request sent to the appliance's own
    // address instead of the test server would fail.
    appliance =
        std::make_unique<Appliance>(Appliance{http, "https://appliance.invalid", "", "", {}});
    conn = NewQuorvaneConn(std::move(apiUrl), *appliance);
  }
  // The paths requested, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : server->requests())
      out.push_back(request.target.substr(sizeof(kApi) - 1));
    return out;
  }
  // at() throws when fewer requests were made, which fails the test instead of reading past the
  // end.
  std::string body(std::size_t index) const { return server->requests().at(index).body; }

  // Members are destroyed in reverse order, so `conn` goes before the appliance it refers to, and
  // the server before the HTTP client. Keep this order when adding members.
  HttpClient http{testing::testHttpSettings()};
  std::unique_ptr<TestServer> server;
  std::unique_ptr<Appliance> appliance;
  std::unique_ptr<QuorvaneConn> conn;
};

TEST_F(IdentityTest, GetTokenAccKeyV2) {
  struct Case {
    CannedReply reply;
    Outcome expected;
  };
  // A 200 without a token is a success with an empty text. The 401 body echoes a token, which has
  // to come out masked while the rest of the body stays readable.
  const Case cases[] = {
      {json(200, R"({"token":"tok"})"), success("tok")},
      {json(200, "{}"), success("")},
      {json(401, R"({"error":"bad key","token":"leak"})"),
       failure(R"(authentication failed: {"error":"bad key","token":"******"})")},
      {json(500, ""), failure("authentication failed: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    serve({{"/auth", c.reply}});
    EXPECT_EQ(outcome(conn->GetTokenAccKeyV2("p-admin", "key")), c.expected);
  }
  // Each case sends the same credentials, so looking at the last server's only request is enough.
  // The access type and the audience are not set by the operation but come from the defaults.
  EXPECT_EQ(body(0), R"({"access-id":"p-admin","access-key":"key","access-type":"access_key",)"
                     R"("gcp-audience":"audience.invalid","json":false})"
                     "\n");
}

TEST_F(IdentityTest, CreateNewAuthJwtAuthSendsTheKeySetAsBase64) {
  struct Case {
    PublicKeyJwkS key;
    std::string jwks;  // Base64 of the compact key-set JSON
  };
  // The document lengths reach each kind of Base64 ending. The first has 55 bytes, 1 more than a
  // multiple of 3, and ends in "=="; the second has 47, 2 more, and ends in "="; the third has 48
  // and needs no padding. The last three rows also show that empty members are left out.
  const Case cases[] = {
      // {"keys":[{"crv":"P-256","kty":"EC","x":"xv","y":"yv"}]}
      {{"P-256", "EC", "xv", "yv"},
       "eyJrZXlzIjpbeyJjcnYiOiJQLTI1NiIsImt0eSI6IkVDIiwieCI6Inh2IiwieSI6Inl2In1dfQ=="},
      // {"keys":[{"crv":"P-256","kty":"EC","x":"xv1"}]}
      {{"P-256", "EC", "xv1", ""},
       "eyJrZXlzIjpbeyJjcnYiOiJQLTI1NiIsImt0eSI6IkVDIiwieCI6Inh2MSJ9XX0="},
      // {"keys":[{"crv":"P-256","kty":"EC","x":"xv12"}]}
      {{"P-256", "EC", "xv12", ""},
       "eyJrZXlzIjpbeyJjcnYiOiJQLTI1NiIsImt0eSI6IkVDIiwieCI6Inh2MTIifV19"},
      // {"keys":[{"kty":"EC","y":"y1"}]}
      {{"", "EC", "", "y1"}, "eyJrZXlzIjpbeyJrdHkiOiJFQyIsInkiOiJ5MSJ9XX0="},
  };
  serve({{"/create-auth-method-oauth2", json(200, R"({"access_id":"p-sso"})")}});
  // One server handles all cases, so case i is request i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(outcome(conn->CreateNewAuthJwtAuth("tok", "SSO", cases[i].key)), success("p-sso"));
    EXPECT_EQ(body(i),
              R"({"json":true,"jwks-json-data":")" + cases[i].jwks +
                  R"(","jwks-uri":"","name":"SSO","token":"tok","unique-identifier":"sub"})"
                  "\n");
  }
}

// The look-up reply for an OAuth2 auth method "p-old" that holds `jwks`.
std::string oauth2Method(const std::string& jwks) {
  // The text is inserted without JSON escaping, which holds for Base64, since its alphabet has no
  // quote or backslash.
  return R"({"auth_method_access_id":"p-old","access_info":{"oauth2_access_rules":)"
         R"({"jwks_json_data":")" +
         jwks + R"(","unique_identifier":"sub"}}})";
}

// Walks through creation and, on a 409, the look-up that decides whether the existing method can
// be used.
TEST_F(IdentityTest, CreateNewAuthJwtAuthOutcomes) {
  // The body echoes the token, so the rows that report the conflict also check that it is masked.
  const std::string conflict = R"({"error":"exists","token":"tok"})";
  const std::string conflictCause = R"({"error":"exists","token":"******"})";
  const std::string lookupPath = "/get-auth-method";
  struct Case {
    const char* name;
    CannedReply creation;
    // Left empty where no look-up may happen; a stray one would then meet an unrouted path and
    // also break the request count below.
    std::optional<CannedReply> lookup;
    Outcome expected;
  };
  // Rows that end in "p-old" have usable rules and a key set that either lists the current key or
  // cannot be read. "exists as oauth2" belongs to the second kind, and its empty unique identifier
  // still counts as present. In the last row the look-up's own "denied" must not show up: the
  // creation's cause is what gets reported.
  const Case cases[] = {
      {"created", json(200, R"({"access_id":"p-new"})"), {}, success("p-new")},
      {"created without id", json(200, "{}"), {}, failure("can't create auth method")},
      {"refused",
       json(500, R"({"error":"down"})"),
       {},
       failure(R"(can't create auth method: {"error":"down"})")},
      {"exists as oauth2", json(409, conflict),
       json(200, R"({"auth_method_access_id":"p-old","access_info":{"oauth2_access_rules":)"
                 R"({"jwks_json_data":"other","unique_identifier":""}}})"),
       success("p-old")},
      // A second run after a rotation: the existing method must trust the key listed now.
      {"exists trusting the current key", json(409, conflict),
       json(200, oauth2Method(
                     "eyJrZXlzIjpbeyJjcnYiOiJQLTI1NiIsImt0eSI6IkVDIiwieCI6IngiLCJ5IjoieSJ9XX0=")),
       success("p-old")},
      {"exists trusting it among others", json(409, conflict),
       json(200,
            oauth2Method("eyJrZXlzIjpbeyJjcnYiOiJQLTI1NiIsIngiOiJ4IiwieSI6Im9sZCJ9LHsiY3J2IjoiUC0y"
                         "NTYiLCJ4IjoieCIsInkiOiJ5In1dfQ==")),
       success("p-old")},
      {"exists trusting another key", json(409, conflict),
       json(200,
            oauth2Method(
                "eyJrZXlzIjpbeyJjcnYiOiJQLTI1NiIsImt0eSI6IkVDIiwieCI6IngiLCJ5Ijoib2xkIn1dfQ==")),
       failure("can't create auth method: the existing auth method \"SSO\" trusts another key "
               "than the appliance's current one; remove it in the vault, then run again")},
      {"exists with a key set that is no list of keys", json(409, conflict),
       json(200, oauth2Method("WzEsMl0=")), success("p-old")},
      {"exists without oauth2 rules", json(409, conflict),
       json(200, R"({"auth_method_access_id":"p-old","access_info":{}})"),
       failure("can't create auth method: " + conflictCause)},
      {"exists with empty id", json(409, conflict),
       json(200, R"({"auth_method_access_id":"","access_info":{"oauth2_access_rules":)"
                 R"({"jwks_json_data":"d","unique_identifier":"sub"}}})"),
       failure("can't create auth method: " + conflictCause)},
      {"exists without unique identifier", json(409, conflict),
       json(200, R"({"auth_method_access_id":"p-old","access_info":{"oauth2_access_rules":)"
                 R"({"jwks_json_data":"d","unique_identifier":null}}})"),
       failure("can't create auth method: " + conflictCause)},
      {"look-up fails", json(409, conflict), json(403, R"({"error":"denied"})"),
       failure("can't create auth method: " + conflictCause)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Routes routes = {{"/create-auth-method-oauth2", c.creation}};
    if (c.lookup) routes[lookupPath] = *c.lookup;
    serve(routes);
    EXPECT_EQ(outcome(conn->CreateNewAuthJwtAuth("tok", "SSO", {"P-256", "EC", "x", "y"})),
              c.expected);
    // Only a 409 leads to a second request; a success and a 500 both end after the first.
    const bool looksUp = c.creation.status == 409;
    EXPECT_EQ(paths().size(), looksUp ? 2u : 1u);
    if (looksUp) {
      EXPECT_EQ(body(1), R"({"name":"SSO","token":"tok"})"
                         "\n");
    }
  }
}

TEST_F(IdentityTest, CreateNewRoleSetsTheItemRule) {
  struct Case {
    const char* name;
    CannedReply role;
    CannedReply rule;
    Outcome expected;
    // How many requests the operation makes; 1 shows that a refused role ends it before the rule
    // is sent.
    std::size_t calls;
  };
  // The same 409 is tolerated for the role and reported for the rule. The odd reply to the first
  // rule request shows that the content of a successful reply does not matter.
  const Case cases[] = {
      {"created", json(200, "{}"), json(200, R"({"any":[1]})"), success(), 2},
      {"exists", json(409, R"({"error":"exists"})"), json(200, "{}"), success(), 2},
      {"refused", json(500, R"({"error":"no"})"), json(200, "{}"),
       failure(R"(can't create Role: {"error":"no"})"), 1},
      {"rule exists", json(200, "{}"), json(409, R"({"error":"dup"})"),
       failure(R"(can't set rules: {"error":"dup"})"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve({{"/create-role", c.role}, {"/set-role-rule", c.rule}});
    EXPECT_EQ(outcome(conn->CreateNewRole("tok", "SSO")), c.expected);
    // An assertion, because the bodies read next exist only when the count is right.
    ASSERT_EQ(paths().size(), c.calls);
    EXPECT_EQ(body(0), R"({"name":"SSO","token":"tok"})"
                       "\n");
    if (c.calls == 2) {
      EXPECT_EQ(body(1), R"({"capability":["create","read","update","delete","list"],"path":"/*",)"
                         R"("role-name":"SSO","rule-type":"item-rule","token":"tok"})"
                         "\n");
    }
  }
}

TEST_F(IdentityTest, AssocAmRole) {
  const std::map<std::string, std::string> adminClaims = {{"cust.groups", "admin"}};
  CannedReply plainText = json(500, "oops");
  // A body that is not JSON must reach the error text unchanged.
  plainText.headers = {{"Content-Type", "text/plain"}};
  struct Case {
    const char* name;
    CannedReply reply;
    const std::map<std::string, std::string>* subClaims;
    Outcome expected;
    std::string body;
  };
  // Shared by the rows without sub-claims: the member is absent, not an empty object.
  const std::string plainBody =
      R"({"am-name":"SSO","case-sensitive":"true","role-name":"r","token":"tok"})"
      "\n";
  const Case cases[] = {
      {"plain", json(200, R"({"assoc_id":"a"})"), nullptr, success(), plainBody},
      {"with sub-claims", json(200, "{}"), &adminClaims, success(),
       R"({"am-name":"SSO","case-sensitive":"true","role-name":"r",)"
       R"("sub-claims":{"cust.groups":"admin"},"token":"tok"})"
       "\n"},
      {"exists", json(409, R"({"error":"exists"})"), nullptr, success(), plainBody},
      {"refused", plainText, nullptr, failure("can't create association: oops"), plainBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve({{"/assoc-role-am", c.reply}});
    EXPECT_EQ(outcome(conn->AssocAmRole("tok", "SSO", "r", c.subClaims)), c.expected);
    EXPECT_EQ(body(0), c.body);
  }
}

TEST_F(IdentityTest, GetAccessId) {
  // The date cannot be parsed, so the operation fails although the status is 200, and the error
  // text carries the whole body.
  const std::string badDate = R"({"auth_method_access_id":"p","creation_date":"yesterday"})";
  struct Case {
    CannedReply reply;
    Outcome expected;
  };
  // An empty id is passed on as a success, while a missing one is an error without a cause, since
  // the reply itself was a good one.
  const Case cases[] = {
      {json(200, R"({"auth_method_access_id":"p-gw"})"), success("p-gw")},
      {json(200, R"({"auth_method_access_id":""})"), success("")},
      {json(200, "{}"), failure("can't gat auth method")},
      {json(404, R"({"error":"missing"})"),
       failure(R"(can't gat auth method: {"error":"missing"})")},
      {json(200, badDate), failure("can't gat auth method: " + badDate)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    serve({{"/get-auth-method", c.reply}});
    EXPECT_EQ(outcome(conn->GetAccessId("tok", "Gateway-Admin")), c.expected);
    EXPECT_EQ(body(0), R"({"name":"Gateway-Admin","token":"tok"})"
                       "\n");
  }
}

TEST_F(IdentityTest, DescribeItem) {
  serve({{"/describe-item", json(200, R"({"item_id":42,"item_name":"key"})")}});
  const Result<vault::Item> item = conn->DescribeItem("key", "gw-tok");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // success.
  ASSERT_TRUE(item) << item.error().text;
  EXPECT_EQ(item->ItemId, 42);
  EXPECT_EQ(body(0), R"({"name":"key","token":"gw-tok"})"
                     "\n");

  // A second serve() replaces the server and the connection, so the 200 reply above plays no part
  // here.
  serve({{"/describe-item", json(404, R"({"error":"missing"})")}});
  const Result<vault::Item> missing = conn->DescribeItem("key", "gw-tok");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, R"(can't describe item: key Error: {"error":"missing"})");
}

// With no reply there is no conflict to tolerate: the transport's own text is the cause.
TEST_F(IdentityTest, TransportFailuresAreNeverTreatedAsConflicts) {
  // This server speaks plain HTTP while the URL below asks for https, so the TLS handshake fails.
  // The 409 it would give, which three of these operations treat as more than a failure, never
  // arrives.
  TestServer plain([](const RecordedRequest&) { return json(409, "{}"); },
                   TestServer::Scheme::kHttp);
  connect("https://localhost:" + std::to_string(plain.port()) + kApi);
  const std::map<std::string, std::string> claims = {{"a", "b"}};
  // The operations run while this array is being initialised, so each outcome is in place before
  // the loop starts.
  const struct {
    std::string prefix;
    Outcome got;
  } cases[] = {
      {"authentication failed: ", outcome(conn->GetTokenAccKeyV2("id", "key"))},
      {"can't create auth method: ", outcome(conn->CreateNewAuthJwtAuth("t", "SSO", {}))},
      {"can't create Role: ", outcome(conn->CreateNewRole("t", "r"))},
      {"can't create association: ", outcome(conn->AssocAmRole("t", "SSO", "r", &claims))},
      {"can't gat auth method: ", outcome(conn->GetAccessId("t", "Gateway-Admin"))},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok) << c.prefix;
    EXPECT_TRUE(c.got.text.starts_with(c.prefix)) << c.got.text;
    // The quoted URL comes from the transport's error text, which shows that the cause was not
    // taken from a reply.
    EXPECT_NE(c.got.text.find("\"https://localhost:"), std::string::npos) << c.got.text;
  }
}

}  // namespace
}  // namespace hn
