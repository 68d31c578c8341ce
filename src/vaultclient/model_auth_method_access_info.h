// How an auth method is accessed, as the vault API reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/reader.h"
#include "vaultclient/model_oauth2_access_rules.h"

namespace hn::vault {

/// The rules of the other auth method kinds are accepted as objects but not kept.
struct AuthMethodAccessInfo {
  std::optional<std::int64_t> AccessExpires;           // "access_expires"
  std::optional<std::string> AccessIdAlias;            // "access_id_alias"
  std::optional<std::string> CidrWhitelist;            // "cidr_whitelist"
  std::optional<bool> ForceSubClaims;                  // "force_sub_claims"
  std::optional<std::string> GwCidrWhitelist;          // "gw_cidr_whitelist"
  std::optional<std::int64_t> JwtTtl;                  // "jwt_ttl"
  std::optional<OAuth2AccessRules> Oauth2AccessRules;  // "oauth2_access_rules"
  std::optional<std::string> RulesType;                // "rules_type"

  /// Reads the members of a reply object; a wrong type fails `reader`.
  void read(json::ObjectReader& reader);
};

}  // namespace hn::vault
