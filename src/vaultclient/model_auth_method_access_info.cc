/*
 * Fills the access info from a reply object, passing the nested OAuth2 rules on to their own
 * reader.
 */
#include "vaultclient/model_auth_method_access_info.h"

namespace hn::vault {

void AuthMethodAccessInfo::read(json::ObjectReader& reader) {
  reader.integer("access_expires", AccessExpires);
  reader.text("access_id_alias", AccessIdAlias);
  reader.text("cidr_whitelist", CidrWhitelist);
  reader.boolean("force_sub_claims", ForceSubClaims);
  reader.text("gw_cidr_whitelist", GwCidrWhitelist);
  reader.integer("jwt_ttl", JwtTtl);
  // The nested read works on a freshly emplaced value, so rules left from an earlier read are
  // dropped first.
  reader.object("oauth2_access_rules",
                [this](json::ObjectReader& nested) { Oauth2AccessRules.emplace().read(nested); });
  reader.text("rules_type", RulesType);
  // Each key is still type-checked: a text in its place would fail the reply.
  for (const char* key :
       {"api_key_access_rules", "aws_iam_access_rules", "azure_ad_access_rules",
        "cert_access_rules", "email_pass_access_rules", "gcp_access_rules", "huawei_access_rules",
        "k8s_access_rules", "ldap_access_rules", "oidc_access_rules", "saml_access_rules",
        "universal_identity_access_rules"}) {
    reader.anyObject(key);
  }
}

}  // namespace hn::vault
