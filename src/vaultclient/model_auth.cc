#include "vaultclient/model_auth.h"

#include "json/writer.h"
#include "vaultclient/json_fields.h"

namespace hn::vault {

Auth NewAuthWithDefaults() {
  Auth auth;
  auth.AccessType = "access_key";
  auth.GcpAudience = std::string(kDefaultGcpAudience);
  auth.Json = false;
  return auth;
}

Result<std::string> Auth::MarshalJSON() const {
  json::Writer out;
  out.beginObject();
  writeOptional(out, "access-id", AccessId);
  writeOptional(out, "access-key", AccessKey);
  writeOptional(out, "access-type", AccessType);
  writeOptional(out, "account-id", AccountId);
  writeOptional(out, "admin-email", AdminEmail);
  writeOptional(out, "admin-password", AdminPassword);
  writeOptional(out, "cert-data", CertData);
  writeOptional(out, "cloud-id", CloudId);
  writeOptional(out, "debug", Debug);
  writeOptional(out, "gateway-url", GatewayUrl);
  writeOptional(out, "gcp-audience", GcpAudience);
  writeOptional(out, "json", Json);
  writeOptional(out, "jwt", Jwt);
  writeOptional(out, "k8s-auth-config-name", K8sAuthConfigName);
  writeOptional(out, "k8s-service-account-token", K8sServiceAccountToken);
  writeOptional(out, "key-data", KeyData);
  writeOptional(out, "ldap_password", LdapPassword);
  writeOptional(out, "ldap_username", LdapUsername);
  writeOptional(out, "uid_token", UidToken);
  out.endObject();
  return out.take();
}

}  // namespace hn::vault
