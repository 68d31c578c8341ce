// The vault API request model of the request that creates an OAuth2/JWT auth method.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace hn::vault {

/// Required members are always written, optional ones only when present.
struct CreateAuthMethodOAuth2 {
  std::optional<std::int64_t> AccessExpires;               // "access-expires"
  std::optional<std::string> Audience;                     // "audience"
  std::optional<std::vector<std::string>> BoundClientIds;  // "bound-client-ids"
  std::optional<std::vector<std::string>> BoundIps;        // "bound-ips"
  std::optional<bool> ForceSubClaims;                      // "force-sub-claims"
  std::optional<std::vector<std::string>> GwBoundIps;      // "gw-bound-ips"
  std::optional<std::string> Issuer;                       // "issuer"
  std::optional<bool> Json;                                // "json"
  std::optional<std::string> JwksJsonData;                 // "jwks-json-data"
  std::optional<std::string> JwksJsonFile;                 // "jwks-json-file"
  std::string JwksUri;                                     // "jwks-uri" required
  std::optional<std::int64_t> JwtTtl;                      // "jwt-ttl"
  std::string Name;                                        // "name" required
  std::optional<std::string> Token;                        // "token"
  std::optional<std::string> UidToken;                     // "uid-token"
  std::string UniqueIdentifier;                            // "unique-identifier" required

  /// The compact JSON object of the present members, keys in ascending byte order.
  Result<std::string> MarshalJSON() const;
};

}  // namespace hn::vault
