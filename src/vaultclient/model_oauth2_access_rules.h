// The OAuth2 rules of an auth method, as the vault API reports them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"

namespace hn::vault {

struct OAuth2CustomClaim {
  std::optional<std::string> Name;                 // "name"
  std::optional<std::vector<std::string>> Values;  // "values"

  /// Reads the members of a reply object; a wrong type fails `reader`.
  void read(json::ObjectReader& reader);
};

struct OAuth2AccessRules {
  std::optional<std::string> Audience;                        // "audience"
  std::optional<std::vector<OAuth2CustomClaim>> BoundClaims;  // "bound_claims"
  std::optional<std::vector<std::string>> BoundClientsId;     // "bound_clients_id"
  std::optional<std::string> Issuer;                          // "issuer"
  std::optional<std::string> JwksJsonData;                    // "jwks_json_data"
  std::optional<std::string> JwksUri;                         // "jwks_uri"
  std::optional<std::string> UniqueIdentifier;                // "unique_identifier"

  /// Reads the members of a reply object; a wrong type fails `reader`.
  void read(json::ObjectReader& reader);
};

}  // namespace hn::vault
