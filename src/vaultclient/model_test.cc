/*
 * Checks the exact JSON bytes of the request models and the decoding of replies. The request half
 * builds models with small helpers, wraps them in deferred setBody calls and compares the text, so
 * a change in key order, escaping or presence shows as a byte difference. The reply half shares a
 * fixture that makes a fresh client per test and decodes bodies held in the test itself. It covers
 * accepted content types, values that fail a reply and odd but valid JSON.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vaultclient/api_v2.h"
#include "vaultclient/client.h"

namespace hn::vault {
namespace {

// A row of the encoding table. The std::function hides the model type, so different models fit one
// array, and encoding waits until the loop has set the row's name as trace.
struct EncodingCase {
  const char* name;
  std::function<Result<std::string>()> encode;
  std::string expected;
};

template <class Model>
std::function<Result<std::string>()> encoded(Model model) {
  // The model is captured by value, so the closure stays valid after the parameter is gone and
  // later changes to the caller's object do not reach it.
  return [model] { return setBody(model, "application/json"); };
}

Auth signIn() {
  Auth auth = NewAuthWithDefaults();
  auth.AccessId = "p-id";
  auth.AccessKey = "k&ey";
  return auth;
}

Auth everyAuthMember() {
  Auth auth;
  for (auto* text :
       {&auth.AccessId, &auth.AccessKey, &auth.AccessType, &auth.AccountId, &auth.AdminEmail,
        &auth.AdminPassword, &auth.CertData, &auth.CloudId, &auth.GatewayUrl, &auth.GcpAudience,
        &auth.Jwt, &auth.K8sAuthConfigName, &auth.K8sServiceAccountToken, &auth.KeyData,
        &auth.LdapPassword, &auth.LdapUsername, &auth.UidToken}) {
    *text = "v";
  }
  auth.Debug = true;
  // A false that is present must still appear as "json":false rather than vanish like an unset
  // one.
  auth.Json = false;
  return auth;
}

CreateAuthMethodOAuth2 ssoMethod() {
  CreateAuthMethodOAuth2 create;
  create.Name = "SSO";
  create.Token = "t";
  create.Json = true;
  create.JwksJsonData = "ZGF0YQ==";
  create.UniqueIdentifier = "sub";
  return create;
}

CreateAuthMethodOAuth2 everyOAuth2Member() {
  CreateAuthMethodOAuth2 create = ssoMethod();
  create.AccessExpires = -1;
  create.Audience = "a";
  create.BoundClientIds = std::vector<std::string>{"c1", "c2"};
  // An empty list that is present is written as [], unlike an absent one, which writes no key.
  create.BoundIps = std::vector<std::string>{};
  create.ForceSubClaims = false;
  create.GwBoundIps = std::vector<std::string>{"10.0.0.0/8"};
  create.Issuer = "i";
  create.JwksJsonFile = "f";
  create.JwksUri = "u";
  // The largest int64. A detour through double would round it to 9223372036854775808, so this
  // demands exact integer output.
  create.JwtTtl = 9223372036854775807;
  create.UidToken = "";
  return create;
}

SetRoleRule itemRule() {
  SetRoleRule rule;
  rule.Capability = std::vector<std::string>{"create", "read", "update", "delete", "list"};
  rule.Path = "/*";
  rule.RoleName = "SSO";
  rule.RuleType = "item-rule";
  rule.Token = "t";
  return rule;
}

AssocRoleAuthMethod association() {
  AssocRoleAuthMethod assoc;
  assoc.AmName = "SSO";
  assoc.CaseSensitive = "true";
  assoc.RoleName = "admin";
  // The pairs are given unsorted, but std::map iterates by key, so "cust.groups" comes before "z"
  // in the expected text.
  assoc.SubClaims = std::map<std::string, std::string>{{"z", "1"}, {"cust.groups", "admin"}};
  assoc.Token = "t";
  return assoc;
}

// Required members are written even when empty; optional ones only when present; keys in
// ascending byte order; one line feed after the object.
TEST(RequestModelTest, EncodesExactBytes) {
  CreateRole role;
  role.Name = "r";
  role.Comment = "<b>";
  role.Json = false;
  DescribeItem item;
  item.Name = "key";
  item.ItemId = 0;
  item.ShowVersions = true;
  item.Token = "t";
  SetRoleRule ttlRule;
  // 2147483648 does not fit a 32-bit int, so the smallest int32 is reached by a subtraction that
  // stays in int. Capability remains unset, and the row expects null for it.
  ttlRule.Ttl = -2147483647 - 1;
  const EncodingCase cases[] = {
      {"sign-in", encoded(signIn()),
       R"({"access-id":"p-id","access-key":"k\u0026ey","access-type":"access_key",)"
       R"("gcp-audience":"audience.invalid","json":false})"
       "\n"},
      {"every auth member", encoded(everyAuthMember()),
       R"({"access-id":"v","access-key":"v","access-type":"v","account-id":"v",)"
       R"("admin-email":"v","admin-password":"v","cert-data":"v","cloud-id":"v","debug":true,)"
       R"("gateway-url":"v","gcp-audience":"v","json":false,"jwt":"v",)"
       R"("k8s-auth-config-name":"v","k8s-service-account-token":"v","key-data":"v",)"
       R"("ldap_password":"v","ldap_username":"v","uid_token":"v"})"
       "\n"},
      {"empty auth", encoded(Auth{}), "{}\n"},
      {"sso method", encoded(ssoMethod()),
       R"({"json":true,"jwks-json-data":"ZGF0YQ==","jwks-uri":"","name":"SSO","token":"t",)"
       R"("unique-identifier":"sub"})"
       "\n"},
      {"every oauth2 member", encoded(everyOAuth2Member()),
       R"({"access-expires":-1,"audience":"a","bound-client-ids":["c1","c2"],"bound-ips":[],)"
       R"("force-sub-claims":false,"gw-bound-ips":["10.0.0.0/8"],"issuer":"i","json":true,)"
       R"("jwks-json-data":"ZGF0YQ==","jwks-json-file":"f","jwks-uri":"u",)"
       R"("jwt-ttl":9223372036854775807,"name":"SSO","token":"t","uid-token":"",)"
       R"("unique-identifier":"sub"})"
       "\n"},
      {"empty oauth2", encoded(CreateAuthMethodOAuth2{}),
       R"({"jwks-uri":"","name":"","unique-identifier":""})"
       "\n"},
      {"get auth method", encoded(GetAuthMethod{}), "{\"name\":\"\"}\n"},
      {"role", encoded(role),
       R"({"comment":"\u003cb\u003e","json":false,"name":"r"})"
       "\n"},
      {"item rule", encoded(itemRule()),
       R"({"capability":["create","read","update","delete","list"],"path":"/*",)"
       R"("role-name":"SSO","rule-type":"item-rule","token":"t"})"
       "\n"},
      {"rule without capability", encoded(ttlRule),
       R"({"capability":null,"path":"","role-name":"","ttl":-2147483648})"
       "\n"},
      {"association", encoded(association()),
       R"({"am-name":"SSO","case-sensitive":"true","role-name":"admin",)"
       R"("sub-claims":{"cust.groups":"admin","z":"1"},"token":"t"})"
       "\n"},
      {"association without sub-claims", encoded(AssocRoleAuthMethod{}),
       R"({"am-name":"","role-name":""})"
       "\n"},
      {"describe item", encoded(item),
       R"({"item-id":0,"name":"key","show-versions":true,"token":"t"})"
       "\n"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> body = c.encode();
    // A failed encoding ends the whole test, as there is no text to compare; a mere mismatch below
    // is recorded and the loop goes on.
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(*body, c.expected);
  }
}

// Body type matching ignores case and accepts a vendor +json type. A string_view body passes
// through unquoted and without a line feed, while a model is refused for XML and plain text.
TEST(RequestModelTest, BodyTypeRules) {
  EXPECT_EQ(*setBody(GetAuthMethod{}, "Application/Vnd.Vault+JSON"), "{\"name\":\"\"}\n");
  EXPECT_EQ(*setBody(std::string_view("raw text"), "application/json"), "raw text");
  const Result<std::string> xml = setBody(GetAuthMethod{}, "application/xml");
  ASSERT_FALSE(xml);
  EXPECT_NE(xml.error().text.find("XML"), std::string::npos);
  const Result<std::string> plain = setBody(GetAuthMethod{}, "text/plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, "invalid body type text/plain");
}

// Members are initialised in declaration order, so cfg and http exist before the client's
// initializer uses them. Destruction runs in reverse: the client goes before the http object whose
// address the configuration holds.
class ReplyDecodingTest : public ::testing::Test {
 protected:
  Configuration cfg;
  HttpClient http;
  std::unique_ptr<APIClient> client = [this] {
    cfg.HTTPClient = &http;
    return NewAPIClient(cfg);
  }();
};

TEST_F(ReplyDecodingTest, ContentTypeDecidesHowABodyIsRead) {
  struct Case {
    std::string contentType;
    std::string body;
    std::string error;  // empty: decoded, token "t"
  };
  const std::string reply = R"({"token":"t","unknown":[1,{"a":null}]})";
  // A +json suffix is not enough by itself: the vendor type passes while application/problem+json
  // is refused. Member names match without regard to case, so "TOKEN" fills Token.
  const Case cases[] = {
      {"application/json", reply, ""},
      {"APPLICATION/JSON; charset=UTF-8", reply, ""},
      {"text/json", reply, ""},
      {"application/vnd.vault.v2+json", reply, ""},
      {"application/problem+json", reply, "undefined response type"},
      {"text/plain", reply, "undefined response type"},
      {"", reply, "undefined response type"},
      {"application/json", R"({"TOKEN":"t"})", ""},
      {"application/json", R"({"token":5})",
       "json: member \"token\": cannot read number 5 into string"},
      {"application/json", "[]", "json: cannot read array into object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType + " " + c.body);
    AuthOutput output;
    const Status<> decoded = client->decode(output, c.body, c.contentType);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << decoded.error().text;
      EXPECT_EQ(output.GetToken(), "t");
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().text, c.error);
    }
  }
}

// An empty body succeeds with each of these types, even the empty type that the table above
// refuses for a real body.
TEST_F(ReplyDecodingTest, EmptyBodyLeavesEveryFieldAbsent) {
  for (const char* contentType : {"application/json", "text/html", ""}) {
    AuthOutput output;
    ASSERT_TRUE(client->decode(output, "", contentType));
    EXPECT_FALSE(output.Token);
    EXPECT_FALSE(output.Creds);
    EXPECT_EQ(output.GetToken(), "");
  }
}

TEST_F(ReplyDecodingTest, XmlAndInvalidJsonFailClearly) {
  AuthOutput output;
  const Status<> xml = client->decode(output, "<a/>", "text/xml; charset=utf-8");
  ASSERT_FALSE(xml);
  EXPECT_NE(xml.error().text.find("XML"), std::string::npos);
  const Status<> broken = client->decode(output, R"({"token":)", "application/json");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text.starts_with("invalid JSON")) << broken.error().text;
}

TEST_F(ReplyDecodingTest, AuthMethodReadPath) {
  AuthMethod method;
  ASSERT_TRUE(client->decode(method, R"({
      "auth_method_access_id": "p-1", "creation_date": "2024-02-29T10:00:00.5+01:00",
      "associated_gw_ids": [1, 2], "auth_method_roles_assoc": [{"role_name": "x"}],
      "access_info": {"rules_type": "oauth2", "jwt_ttl": 60, "saml_access_rules": {"x": 1},
        "oauth2_access_rules": {"jwks_json_data": "", "unique_identifier": "sub",
          "bound_claims": [{"name": "n", "values": ["a"]}]}}})",
                             "application/json"));
  EXPECT_EQ(method.GetAuthMethodAccessId(), "p-1");
  // Both levels must be present before the next line dereferences them; && checks the outer
  // optional first.
  ASSERT_TRUE(method.AccessInfo && method.AccessInfo->Oauth2AccessRules);
  const OAuth2AccessRules& rules = *method.AccessInfo->Oauth2AccessRules;
  // Present but empty differs from absent: jwks_json_data was sent as an empty text, while
  // jwks_uri was not sent and stays unset.
  EXPECT_EQ(rules.JwksJsonData, "");
  EXPECT_EQ(rules.UniqueIdentifier, "sub");
  EXPECT_FALSE(rules.JwksUri);
  ASSERT_TRUE(rules.BoundClaims);
  EXPECT_EQ(rules.BoundClaims->at(0).Values->at(0), "a");

  AuthMethod emptyId;
  ASSERT_TRUE(client->decode(emptyId, R"({"auth_method_access_id":""})", "application/json"));
  // Comparing the optional with an empty text succeeds only if it holds a value, so this proves
  // the member was stored.
  EXPECT_EQ(emptyId.AuthMethodAccessId, "");
  EXPECT_EQ(emptyId.GetAuthMethodAccessId(), "");
}

TEST_F(ReplyDecodingTest, WrongTypesAndDatesFailTheWholeReply) {
  // The first date has a space for the T and no offset, and the second names 30 February. The
  // others put a wrong type at some nesting depth, which must fail the outermost decode too.
  const char* authMethodReplies[] = {
      R"({"creation_date":"2024-01-01 10:00:00"})",
      R"({"modification_date":"2024-02-30T10:00:00Z"})",
      R"({"access_info":{"oauth2_access_rules":{"unique_identifier":1}}})",
      R"({"access_info":[]})",
      R"({"auth_method_roles_assoc":[1]})",
  };
  for (const char* body : authMethodReplies) {
    SCOPED_TRACE(body);
    AuthMethod method;
    EXPECT_FALSE(client->decode(method, body, "application/json"));
  }
  // 1.5 is no integer, "7" is not converted, and 2147483648 is one above the int32 maximum of
  // last_version. shared_by must be an object even though no field keeps it.
  const char* itemReplies[] = {R"({"item_id":1.5})", R"({"item_id":"7"})",
                               R"({"last_version":2147483648})", R"({"shared_by":"x"})"};
  for (const char* body : itemReplies) {
    SCOPED_TRACE(body);
    Item item;
    EXPECT_FALSE(client->decode(item, body, "application/json"));
  }
}

TEST_F(ReplyDecodingTest, ItemAcceptsNestedObjectsItDoesNotRead) {
  Item item;
  ASSERT_TRUE(client->decode(item, R"({"item_id":42,"gateway_details":[{"a":1}],
      "bastion_details":{"b":[]},"item_versions":null,"last_version":3})",
                             "application/json"));
  EXPECT_EQ(item.ItemId, 42);
  EXPECT_EQ(item.LastVersion, 3);
}

// Nothing reads the generic object's members, so none are kept, whatever their size.
TEST_F(ReplyDecodingTest, GenericObjectTakesAnyObjectOnly) {
  // Starting from a text makes the replacement visible: after decoding, the value must be an empty
  // object, not the old content.
  json::Value object = "unset";
  ASSERT_TRUE(client->decode(object, R"({"a":[1,{"b":null}],"c":"d","e":1e400,"f":"\ud800"})",
                             "application/json"));
  EXPECT_EQ(object, json::Value::object());
  json::Value fromArray;
  const Status<> array = client->decode(fromArray, "[1]", "application/json");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().text, "json: cannot read array into object");
}

// Valid JSON that no double or UTF-8 text can hold is ignored where the model names no member,
// and is an ordinary type error where it does.
TEST_F(ReplyDecodingTest, OddButValidJsonIsReadLikeAnyOtherValue) {
  // Each piece fits the JSON grammar: numbers beyond the range of double, which ends near 1.8e308,
  // a 400-digit integer, and surrogate escapes that form no valid pair, also as a member name.
  const std::string odd = R"([1e400,-1e400,)" + std::string(400, '7') +
                          R"(,"\ud800","\udc00\ud800","\ud800\u0041",{"\udbff":-2E+999}])";
  struct Case {
    std::string body;
    std::string error;  // empty: decoded, item id 42
  };
  // The first row puts the odd list in an unknown member and in an unkept object, and both are
  // skipped. In the second, 1e-400 underflows to 0.0, which is still refused as int64. A bad list
  // element is reported by its zero-based index, as in item_tags[1].
  const Case cases[] = {
      {R"({"unknown":)" + odd + R"(,"item_id":42,"item_general_info":{"x":)" + odd + "}}", ""},
      {R"({"item_id":42,"gateway_details":[{"x":)" + odd + R"(},null],"item_size":1e-400})",
       R"(json: member "item_size": cannot read number 0.0 into int64)"},
      {R"({"item_id":1e400})",
       R"(json: member "item_id": cannot read number out of range into int64)"},
      {R"({"item_id":-)" + std::string(400, '9') + "}",
       R"(json: member "item_id": cannot read number out of range into int64)"},
      {R"({"item_name":1e309})",
       R"(json: member "item_name": cannot read number out of range into string)"},
      {R"({"item_tags":["a",1e400]})",
       R"(json: member "item_tags[1]": cannot read number out of range into string)"},
      {R"({"creation_date":"\ud800"})",
       "json: member \"creation_date\": \"\xEF\xBF\xBD\" is not an RFC 3339 date-time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Item item;
    const Status<> decoded = client->decode(item, c.body, "application/json");
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << decoded.error().text;
      EXPECT_EQ(item.ItemId, 42);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().text, c.error);
    }
  }
  AuthOutput auth;
  // The lone surrogate in the token becomes U+FFFD, the bytes EF BF BD, and does not fail the
  // reply; the 1e400 under "creds" has no field and is passed over.
  ASSERT_TRUE(
      client->decode(auth, R"({"token":"t\ud800","creds":{"x":1e400}})", "application/json"));
  EXPECT_EQ(auth.GetToken(), "t\xEF\xBF\xBD");
}

}  // namespace
}  // namespace hn::vault
