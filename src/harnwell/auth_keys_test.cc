/*
 * Runs the sign-in, the key rotation and the key listing against a local HTTP server that answers
 * with prepared replies. Each test hands its replies to serve, makes the calls, then checks the
 * results and often the requests that the server recorded. The tables of replies fix which odd
 * answers count as success and which must fail. The fixture puts a bearer token into the appliance
 * settings, so rotation and listing need no sign-in first.
 */
#include "harnwell/auth_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "testing/replies.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::jsonReply;
using testing::RecordedRequest;
using testing::scripted;
using testing::TestServer;

class AuthKeysTest : public ::testing::Test {
 protected:
  // Starts a new server and points a new Appliance at it; the Appliance has to be rebuilt because
  // it holds the server's base URL. A second call within one test drops the requests recorded so
  // far. The password mixes a quote, a backslash, a two-byte UTF-8 letter and "<" to exercise the
  // JSON escaping.
  void serve(std::vector<CannedReply> replies) {
    server_ = std::make_unique<TestServer>(scripted(std::move(replies)));
    appliance_ = std::make_unique<Appliance>(Appliance{client_,
                                                       server_->baseUrl(),
                                                       "admin",
                                                       "p\"w\\\xC3\xB6<",
                                                       {{"Authorization", "Bearer tok"}}});
  }
  // Needs a serve call first: until then there is no server to ask.
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

  // Declared before the Appliance, which keeps a reference to it: members are destroyed in reverse
  // order, so the client outlives its user.
  HttpClient client_{testing::testHttpSettings()};
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<Appliance> appliance_;
};

constexpr std::string_view kAuthKeyBody = R"({"curve":"p256","type":"ecdsa"})";

TEST_F(AuthKeysTest, SignInSendsCredentialsInBodyOnlyAndGivesToken) {
  serve({jsonReply(200, R"({"jwt":"tok-1","token_type":"bearer","duration":3600,"other":[1]})")});

  auto token = getHarnwellToken(*appliance_);

  ASSERT_TRUE(token.ok()) << token.error().text;
  EXPECT_EQ(*token, "tok-1");
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/v1/auth/tokens/");
  EXPECT_EQ(sent[0].body, "{\"password\":\"p\\\"w\\\\\xC3\xB6\\u003c\",\"username\":\"admin\"}");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  // The fixture's headers do hold an "Authorization", so its absence shows that the sign-in does
  // not use them.
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
}

TEST_F(AuthKeysTest, SignInReplies) {
  struct Case {
    const char* name;
    CannedReply answer;
    bool ok;
    std::string token;
  };
  // A reply of null reads like an object without members and gives an empty token, while a list or
  // an empty body fails. The duration rows fail although the token itself is readable.
  const std::vector<Case> cases = {
      {"no jwt member", jsonReply(200, R"({"token_type":"bearer"})"), true, ""},
      {"null reply", jsonReply(200, "null"), true, ""},
      {"status 201 carrying a token", jsonReply(201, R"({"jwt":"secret-201"})"), false, ""},
      {"fractional duration", jsonReply(200, R"({"jwt":"t","duration":1.5})"), false, ""},
      {"duration as text", jsonReply(200, R"({"jwt":"t","duration":"60"})"), false, ""},
      {"jwt as number", jsonReply(200, R"({"jwt":7})"), false, ""},
      {"empty body", jsonReply(200, ""), false, ""},
      {"list instead of object", jsonReply(200, "[]"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve({c.answer});
    auto token = getHarnwellToken(*appliance_);
    ASSERT_EQ(token.ok(), c.ok) << (token.ok() ? *token : token.error().text.str());
    if (c.ok) {
      EXPECT_EQ(*token, c.token);
    } else {
      EXPECT_FALSE(token.error().text.empty());
      // The body of the 201 reply holds a token, and the error for the unexpected status must not
      // repeat it.
      EXPECT_EQ(token.error().text.find("secret-201"), std::string::npos) << token.error().text;
    }
  }
}

TEST_F(AuthKeysTest, RotationSendsKeyKindAndNeedsStatus204) {
  // The first reply passes whatever its body says; the second has an empty body, so its error text
  // ends right after the comma and blank.
  serve({jsonReply(204, "ignored"), jsonReply(200, "")});

  EXPECT_TRUE(rotateAuthKey(*appliance_).ok());
  auto second = rotateAuthKey(*appliance_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, "Unexpected StatusCode 200, ");

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/v1/auth/rotate-auth-key");
  EXPECT_EQ(sent[0].body, kAuthKeyBody);
  EXPECT_EQ(sent[0].body.size(), 31u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
}

TEST_F(AuthKeysTest, ListingIsGetWithBodyAndKeepsEveryKey) {
  // The second key lacks most members, and those must read as empty strings. "unknown" and "kid"
  // are not named by the readers and must do no harm.
  serve({jsonReply(200, R"({"skip":0,"limit":10,"total":2,"unknown":"x","resources":[
      {"id":"k1","type":"ecdsa","public_key_pem":"PEM","created_at":"c","updated_at":"u",
       "public_key_jwk":{"crv":"P-256","kty":"EC","x":"X1","y":"Y1","kid":"ignored"}},
      {"id":"k2","public_key_jwk":{"x":"X2"}}]})")});

  auto keys = listAuthKeys(*appliance_);

  ASSERT_TRUE(keys.ok()) << keys.error().text;
  EXPECT_EQ(keys->Limit, 10);
  EXPECT_EQ(keys->Total, 2);
  ASSERT_EQ(keys->Resources.size(), 2u);
  EXPECT_EQ(keys->Resources[0].Id, "k1");
  EXPECT_EQ(keys->Resources[0].PublicKeyPem, "PEM");
  EXPECT_EQ(keys->Resources[0].UpdatedAt, "u");
  EXPECT_EQ(keys->Resources[0].PublicKeyJwk, (PublicKeyJwkS{"P-256", "EC", "X1", "Y1"}));
  EXPECT_EQ(keys->Resources[1].PublicKeyJwk, (PublicKeyJwkS{"", "", "X2", ""}));

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/v1/auth/auth-key");
  EXPECT_EQ(sent[0].body, kAuthKeyBody);
  // The length header shows that the body really travels with the GET: 31 is the size of
  // kAuthKeyBody.
  EXPECT_EQ(sent[0].header("Content-Length"), "31");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
}

TEST_F(AuthKeysTest, ListingReplies) {
  // The replies are meant for the calls below in this order, so a call added or moved shifts what
  // the others receive.
  serve({jsonReply(200, R"({"total":1})"),
         jsonReply(200, R"({"total":1,"resources":[{"public_key_jwk":"k"}]})"),
         jsonReply(200, R"({"total":"1"})"), jsonReply(500, "down")});

  auto noResources = listAuthKeys(*appliance_);
  ASSERT_TRUE(noResources.ok()) << noResources.error().text;
  EXPECT_EQ(noResources->Total, 1);
  EXPECT_TRUE(noResources->Resources.empty());

  EXPECT_FALSE(listAuthKeys(*appliance_).ok());  // key as text
  EXPECT_FALSE(listAuthKeys(*appliance_).ok());  // total as text
  auto failed = listAuthKeys(*appliance_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "Unexpected StatusCode 500, down");
}

// Members the records do not name may hold any valid JSON, numbers beyond the double range and
// escaped lone surrogates included; in a named member such a number is an ordinary type error
// and a lone surrogate reads as U+FFFD.
TEST_F(AuthKeysTest, OddButValidRepliesReadLikeAnyOther) {
  // The 400 nines pass the double range without an exponent, next to numbers that pass it with
  // one. The last element puts a lone surrogate into a member name.
  const std::string odd =
      R"([1e400,-)" + std::string(400, '9') + R"(,"\ud800","\udc00x",{"\udbff":-2E+999}])";
  struct Case {
    bool listing;
    std::string body;
    std::string result;  // the token, or the first key's id
    std::string error;   // empty: no error
  };
  const std::vector<Case> cases = {
      {false, R"({"x":)" + odd + R"(,"jwt":"t","token_type":"b","y":)" + odd + "}", "t", ""},
      {false, R"({"jwt":"t\ud800\u0041"})",
       "t\xEF\xBF\xBD"
       "A",
       ""},
      {false, R"({"jwt":"t","duration":1e400})", "",
       R"(json: member "duration": cannot read number out of range into int64)"},
      {false, R"({"jwt":-1e999})", "",
       R"(json: member "jwt": cannot read number out of range into string)"},
      {true,
       R"({"huge":)" + odd + R"(,"total":1,"resources":[{"id":"k\udc00","x":)" + odd +
           R"(,"public_key_jwk":{"crv":"P-256","d":)" + odd + "}}]}",
       "k\xEF\xBF\xBD", ""},
      {true, R"({"total":1,"resources":[{"id":"k1"},{"id":1e400}]})", "",
       R"(json: member "resources[1].id": cannot read number out of range into string)"},
      {true, R"({"limit":1e309,"resources":[]})", "",
       R"(json: member "limit": cannot read number out of range into int64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    serve({jsonReply(200, c.body)});
    std::string result;
    std::string error;
    if (c.listing) {
      auto keys = listAuthKeys(*appliance_);
      // at(0) throws on an empty list, so a listing row that expects success must hold at least
      // one key.
      if (keys) result = keys->Resources.at(0).Id;
      if (!keys) error = keys.error().text;
    } else {
      auto token = getHarnwellToken(*appliance_);
      if (token) result = *token;
      if (!token) error = token.error().text;
    }
    // Both strings are compared in every row: a failure must leave no result, and a success no
    // error.
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace hn
