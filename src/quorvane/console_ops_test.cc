#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/quorvane_conn.h"
#include "testing/replies.h"
#include "testing/test_server.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::jsonReply;
using testing::RecordedRequest;
using testing::scripted;
using testing::TestServer;

constexpr char kGeneral[] = "/quorvane-console/config/general";

class ConsoleOpsTest : public ::testing::Test {
 protected:
  void serve(std::vector<CannedReply> replies) {
    conn_.reset();
    server_ = std::make_unique<TestServer>(scripted(std::move(replies)));
    appliance_ = std::make_unique<Appliance>(Appliance{client_, server_->baseUrl(), "", "", {}});
    conn_ = std::make_unique<QuorvaneConn>(server_->baseUrl() + "/quorvane-api/v2", *appliance_);
  }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

  static void expectConsoleHeaders(const RecordedRequest& request) {
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer vault-tok");
  }

  HttpClient client_{testing::testHttpSettings()};
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<Appliance> appliance_;
  std::unique_ptr<QuorvaneConn> conn_;
};

TEST_F(ConsoleOpsTest, CreateKeyEncodesOperandsAsQueryValues) {
  serve({jsonReply(201)});

  auto created = conn_->CreateKey("vault-tok", "key&split_level=9 x", "frag/1");

  ASSERT_TRUE(created.ok()) << created.error().text;
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target,
            "/quorvane-console/api/item/key?item_name=key%26split_level%3D9+x&item_type=AES256GCM"
            "&customer_fragment_id=frag%2F1&split_level=2&self_signed_enabled=false"
            "&cert_digest_algo=sha256&cert_ttl=30");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_NE(sent[0].header("Accept"), "application/json");
  expectConsoleHeaders(sent[0]);
}

TEST_F(ConsoleOpsTest, CreateKeyToleratesOnlyAnExistingKey) {
  serve({jsonReply(409, R"({"error":"item AlreadyExists"})"),
         jsonReply(409, R"({"error":"conflict"})")});

  EXPECT_TRUE(conn_->CreateKey("vault-tok", "k", "f").ok());
  auto other = conn_->CreateKey("vault-tok", "k", "f");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().text, R"(Unexpected StatusCode 409, {"error":"conflict"})");
}

TEST_F(ConsoleOpsTest, CreateKeyNamedAlreadyExistsFailsWhenConsoleIsUnreachable) {
  std::string deadUrl;
  {
    TestServer gone(scripted({}));
    deadUrl = gone.baseUrl();
  }
  Appliance appliance{client_, deadUrl, "", "", {}};
  QuorvaneConn conn(deadUrl + "/quorvane-api/v2", appliance);

  auto created = conn.CreateKey("vault-tok", "AlreadyExists", "f");

  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().text.find("AlreadyExists"), std::string::npos) << created.error().text;
}

TEST_F(ConsoleOpsTest, ResetGatewayAdminKeySendsUpdateModeAndKeepsName) {
  serve({jsonReply(202, R"({"access_id":"from-reply","api_key":"new-key"})")});

  auto admin = conn_->ResetGatewayAdminKey("vault-tok", "p-gw", "Gateway Admin&x");

  ASSERT_TRUE(admin.ok()) << admin.error().text;
  EXPECT_EQ(admin->AccessId, "p-gw");
  EXPECT_EQ(admin->ApiKey, "new-key");
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].target,
            "/quorvane-console/api/auth-method?auth_method_name=Gateway+Admin%26x"
            "&new_auth_method_name=Gateway+Admin%26x");
  EXPECT_EQ(sent[0].body, R"({"update_modes":["update_key"]})");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  expectConsoleHeaders(sent[0]);
}

TEST_F(ConsoleOpsTest, ResetGatewayAdminKeyReplies) {
  struct Case {
    const char* name;
    CannedReply answer;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"no api key", jsonReply(202, R"({"access_id":"x"})"), true},
      {"status 200", jsonReply(200, R"({"api_key":"secret-200"})"), false},
      {"empty body", jsonReply(202, ""), false},
      {"api key as number", jsonReply(202, R"({"api_key":5})"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve({c.answer});
    auto admin = conn_->ResetGatewayAdminKey("vault-tok", "p-gw", "Gateway-Admin");
    ASSERT_EQ(admin.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(admin->AccessId, "p-gw");
      EXPECT_EQ(admin->ApiKey, "");
    } else {
      EXPECT_EQ(admin.error().text.find("secret-200"), std::string::npos) << admin.error().text;
    }
  }
}

TEST_F(ConsoleOpsTest, SetDefKeyInstallsDescribedItemId) {
  serve({jsonReply(200, R"({"item_id":42,"item_name":"k"})"), jsonReply(202)});

  auto set = conn_->SetDefKey("vault-tok", "k");

  ASSERT_TRUE(set.ok()) << set.error().text;
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/quorvane-api/v2/describe-item");
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[1].target, "/quorvane-console/config/default");
  EXPECT_EQ(sent[1].body, R"({"saml_configuration":{"default_protection_key_id":42}})");
  expectConsoleHeaders(sent[1]);
}

TEST_F(ConsoleOpsTest, SetDefKeyRejectsItemWithoutId) {
  for (const char* item : {R"({"item_id":0})", R"({"item_name":"k"})"}) {
    SCOPED_TRACE(item);
    serve({jsonReply(200, item)});
    auto set = conn_->SetDefKey("vault-tok", "k");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().text, "invalid key");
    EXPECT_EQ(requests().size(), 1u);  // the describe call only
  }
}

TEST_F(ConsoleOpsTest, SetDefGwUrlWritesOnlyAChangedUrl) {
  const std::string config =
      R"({"quorvane_url":"q","gw_cluster_url":"https://hm/quorvane/","display_name":"d",)"
      R"("api_token_ttl":"60","tcp_port":"8000","enable_tls":true,"enable_tls_hvp":false,)"
      R"("enable_tls_curl":true,"enable_tls_configure":false,"tls_key":"K",)"
      R"("enable_sni_proxy":true,"unknown":1})";
  serve({jsonReply(200, config), jsonReply(200, config), jsonReply(202)});

  redact::Secrets secrets;
  ASSERT_TRUE(conn_->SetDefGwUrl("vault-tok", "https://hm/quorvane/", secrets).ok());
  auto changed = conn_->SetDefGwUrl("vault-tok", "https://hm/quorvane", secrets);
  ASSERT_TRUE(changed.ok()) << changed.error().text;

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, kGeneral);
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[2].method, "PUT");
  EXPECT_EQ(sent[2].target, kGeneral);
  EXPECT_EQ(
      sent[2].body,
      R"({"general_configuration":{"quorvane_url":"q","gw_cluster_url":"https://hm/quorvane",)"
      R"("display_name":"d","api_token_ttl":"60","tcp_port":"8000","enable_tls":true,)"
      R"("enable_tls_hvp":false,"enable_tls_curl":true,"enable_tls_configure":false,)"
      R"("tls_cert":"","tls_key":"K","enable_sni_proxy":true}})");
  expectConsoleHeaders(sent[0]);
  expectConsoleHeaders(sent[2]);
}

TEST_F(ConsoleOpsTest, SetDefGwUrlFailures) {
  const std::string longKey(redact::Secrets::kMaxLength + 1, 'k');
  serve({jsonReply(401, "no"), jsonReply(200, R"({"enable_tls":"yes"})"),
         jsonReply(200, R"({"tls_key":")" + longKey + R"("})"),
         jsonReply(200, R"({"tls_key":"-----BEGIN PRIVATE KEY-----"})"), jsonReply(500, "x")});

  redact::Secrets secrets;
  EXPECT_EQ(conn_->SetDefGwUrl("vault-tok", "u", secrets).error().text,
            "Unexpected StatusCode 401, no");
  EXPECT_FALSE(conn_->SetDefGwUrl("vault-tok", "u", secrets).ok());
  // A key too long to be kept for redaction is not sent back either.
  EXPECT_EQ(conn_->SetDefGwUrl("vault-tok", "u", secrets).error().text,
            "the gateway's TLS key longer than 64 KiB refused");
  EXPECT_EQ(conn_->SetDefGwUrl("vault-tok", "u", secrets).error().text,
            "Unexpected StatusCode 500, x");
  // The key that was read is kept before the refusal that may echo it.
  EXPECT_EQ(secrets.redact("-----BEGIN PRIVATE KEY-----"), "******");
  EXPECT_EQ(requests().size(), 5u);
}

TEST_F(ConsoleOpsTest, LimitAdminGwToGroupPostsAllowedAccess) {
  serve({jsonReply(200), jsonReply(409, "dup")});

  auto limited = conn_->LimitAdminGwTOGroup("vault-tok", "ops<team>", "");
  ASSERT_TRUE(limited.ok()) << limited.error().text;
  EXPECT_EQ(conn_->LimitAdminGwTOGroup("vault-tok", "g", "sso").error().text,
            "Unexpected StatusCode 409, dup");

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/quorvane-console/config/allowed_access");
  EXPECT_EQ(sent[0].body,
            R"({"name":"hwmAdmin","new_name":"","access_id":"","access_type":"oauth2",)"
            R"("description":"SSO admin","sub_claims":{"cust.groups":["ops\u003cteam\u003e"]},)"
            R"("permissions":["admin"]})");
  expectConsoleHeaders(sent[0]);
}

}  // namespace
}  // namespace hn
