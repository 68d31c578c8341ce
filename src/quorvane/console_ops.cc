// The settings that only the vault console's REST interface offers.
#include <optional>
#include <utility>

#include "base/url.h"
#include "http/exchange.h"
#include "json/reader.h"
#include "json/writer.h"
#include "quorvane/quorvane_conn.h"

namespace hn {
namespace {

constexpr std::string_view kConsolePath = "/quorvane-console";

// The gateway's general configuration: read whole, written back whole with one field changed.
struct GeneralConfigPart {
  std::string QuorvaneUrl;
  std::string GwClusterUrl;
  std::string DisplayName;
  std::string ApiTokenTtl;
  std::string TcpPort;
  bool EnableTLS = false;
  bool EnableTLSHpv = false;
  bool EnableTLSCurl = false;
  bool EnableTLSConfig = false;
  std::string TLSCert;
  std::string TLSKey;
  bool EnableSniProxy = false;
};

HeaderMap consoleHeaders(std::string_view token) {
  return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(token)}};
}

Result<GeneralConfigPart> readGeneralConfig(std::string_view body) {
  return json::readRecord<GeneralConfigPart>(
      body, [](json::ObjectReader& reader, GeneralConfigPart& config) {
        reader.text("quorvane_url", config.QuorvaneUrl);
        reader.text("gw_cluster_url", config.GwClusterUrl);
        reader.text("display_name", config.DisplayName);
        reader.text("api_token_ttl", config.ApiTokenTtl);
        reader.text("tcp_port", config.TcpPort);
        reader.boolean("enable_tls", config.EnableTLS);
        reader.boolean("enable_tls_hvp", config.EnableTLSHpv);
        reader.boolean("enable_tls_curl", config.EnableTLSCurl);
        reader.boolean("enable_tls_configure", config.EnableTLSConfig);
        reader.text("tls_cert", config.TLSCert);
        reader.text("tls_key", config.TLSKey);
        reader.boolean("enable_sni_proxy", config.EnableSniProxy);
      });
}

std::string generalConfigBody(const GeneralConfigPart& config) {
  json::Writer writer;
  writer.beginObject().key("general_configuration").beginObject();
  writer.key("quorvane_url").string(config.QuorvaneUrl);
  writer.key("gw_cluster_url").string(config.GwClusterUrl);
  writer.key("display_name").string(config.DisplayName);
  writer.key("api_token_ttl").string(config.ApiTokenTtl);
  writer.key("tcp_port").string(config.TcpPort);
  writer.key("enable_tls").boolean(config.EnableTLS);
  writer.key("enable_tls_hvp").boolean(config.EnableTLSHpv);
  writer.key("enable_tls_curl").boolean(config.EnableTLSCurl);
  writer.key("enable_tls_configure").boolean(config.EnableTLSConfig);
  writer.key("tls_cert").string(config.TLSCert);
  writer.key("tls_key").string(config.TLSKey);
  writer.key("enable_sni_proxy").boolean(config.EnableSniProxy);
  writer.endObject().endObject();
  return writer.take();
}

Status<> asStatus(Result<std::string> reply) {
  if (!reply) return std::move(reply).error();
  return Ok;
}

}  // namespace

Status<> QuorvaneConn::CreateKey(std::string_view token, std::string_view secretName,
                                 std::string_view cfFrId) {
  const std::string url = appliance_.HNCTL_URL + std::string(kConsolePath) +
                          "/api/item/key?item_name=" + queryEscape(secretName) +
                          "&item_type=AES256GCM&customer_fragment_id=" + queryEscape(cfFrId) +
                          "&split_level=2&self_signed_enabled=false&cert_digest_algo=sha256"
                          "&cert_ttl=30";
  const HeaderMap headers = consoleHeaders(token);
  auto reply = DoRequestWithRetry(appliance_.httpClient, "POST", url, std::nullopt, &headers, 201);
  if (reply) return Ok;
  // Only the console's refusal counts: a transport error quotes the URL, key name included.
  const Error& error = reply.error();
  if (error.status != 0 && error.body.find("AlreadyExists") != std::string::npos) return Ok;
  return std::move(reply).error();
}

Result<GatewayAdmin> QuorvaneConn::ResetGatewayAdminKey(std::string_view token,
                                                        std::string_view accessId,
                                                        std::string_view name) {
  const std::string url = appliance_.HNCTL_URL + std::string(kConsolePath) +
                          "/api/auth-method?auth_method_name=" + queryEscape(name) +
                          "&new_auth_method_name=" + queryEscape(name);
  HeaderMap headers = consoleHeaders(token);
  headers["accept"] = "application/json";
  const std::string body =
      json::Writer().beginObject().key("update_modes").strings({"update_key"}).endObject().take();
  auto reply = DoRequestWithRetry(appliance_.httpClient, "PUT", url, body, &headers, 202);
  if (!reply) return std::move(reply).error();

  auto admin =
      json::readRecord<GatewayAdmin>(*reply, [](json::ObjectReader& reader, GatewayAdmin& out) {
        reader.text("access_id", out.AccessId);
        reader.text("api_key", out.ApiKey);
      });
  if (admin) admin->AccessId = std::string(accessId);
  return admin;
}

Status<> QuorvaneConn::SetDefKey(std::string_view token, std::string_view keyName) {
  auto item = DescribeItem(keyName, token);
  if (!item) return std::move(item).error();
  if (!item->ItemId || *item->ItemId == 0) return Error{"invalid key"};

  const std::string body = json::Writer()
                               .beginObject()
                               .key("saml_configuration")
                               .beginObject()
                               .key("default_protection_key_id")
                               .number(*item->ItemId)
                               .endObject()
                               .endObject()
                               .take();
  const HeaderMap headers = consoleHeaders(token);
  return asStatus(DoRequestWithRetry(
      appliance_.httpClient, "PUT",
      appliance_.HNCTL_URL + std::string(kConsolePath) + "/config/default", body, &headers, 202));
}

Status<> QuorvaneConn::SetDefGwUrl(std::string_view token, std::string_view gwUrl,
                                   redact::Secrets& secrets) {
  const std::string url = appliance_.HNCTL_URL + std::string(kConsolePath) + "/config/general";
  const HeaderMap headers = consoleHeaders(token);
  auto reply = DoRequestWithRetry(appliance_.httpClient, "GET", url, std::nullopt, &headers, 200);
  if (!reply) return std::move(reply).error();
  auto config = readGeneralConfig(*reply);
  if (!config) return std::move(config).error();
  if (!secrets.remember(config->TLSKey))
    return Error{"the gateway's TLS key longer than 64 KiB refused"};
  if (config->GwClusterUrl == gwUrl) return Ok;

  config->GwClusterUrl = std::string(gwUrl);
  return asStatus(DoRequestWithRetry(appliance_.httpClient, "PUT", url, generalConfigBody(*config),
                                     &headers, 202));
}

Status<> QuorvaneConn::LimitAdminGwTOGroup(std::string_view token, std::string_view group,
                                           std::string_view ssoAccessId) {
  json::Writer writer;
  writer.beginObject();
  writer.key("name").string("hwmAdmin");
  writer.key("new_name").string("");
  writer.key("access_id").string(ssoAccessId);
  writer.key("access_type").string("oauth2");
  writer.key("description").string("SSO admin");
  writer.key("sub_claims")
      .beginObject()
      .key("cust.groups")
      .strings({std::string(group)})
      .endObject();
  writer.key("permissions").strings({"admin"});
  writer.endObject();
  const HeaderMap headers = consoleHeaders(token);
  return asStatus(DoRequestWithRetry(
      appliance_.httpClient, "POST",
      appliance_.HNCTL_URL + std::string(kConsolePath) + "/config/allowed_access", writer.take(),
      &headers, 200));
}

}  // namespace hn
