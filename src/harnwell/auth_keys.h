// Sign-in to the appliance and its auth keys: the token that authorises every later appliance
// call, the key rotation and the listing whose public key the vault's SSO auth method trusts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "harnwell/appliance.h"
#include "harnwell/public_key_jwk.h"

namespace hn {

/// The sign-in reply.
struct HarnwellToken {
  std::string Jwt;            // "jwt"
  std::string TokenType;      // "token_type"
  std::int64_t Duration = 0;  // "duration"
};

/// One auth key of the appliance.
struct Resources {
  std::string Id;              // "id"
  std::string Type;            // "type"
  std::string PublicKeyPem;    // "public_key_pem"
  PublicKeyJwkS PublicKeyJwk;  // "public_key_jwk"
  std::string CreatedAt;       // "created_at"
  std::string UpdatedAt;       // "updated_at"
};

/// The auth-key listing; `Total` and the length of `Resources` are not checked against each
/// other, and `Resources` keeps the first kListedKept keys.
struct ListAuthKeysOutput {
  std::int64_t Skip = 0;                 // "skip"
  std::int64_t Limit = 0;                // "limit"
  std::int64_t Total = 0;                // "total"
  std::vector<hn::Resources> Resources;  // "resources"
};

/// The headers of every appliance call after the sign-in: "Content-Type" and "accept"
/// "application/json", and "Authorization" "Bearer " and `token`.
HeaderMap harnwellHeadersFor(std::string_view token);

/// Signs in with the appliance user name and password; gives the token (empty when the reply
/// holds none), or the exchange's or the JSON reader's error.
Result<std::string> getHarnwellToken(const Appliance& appliance);

/// Asks the appliance for a new ECDSA P-256 auth key; fails unless it answers 204.
Status<> rotateAuthKey(const Appliance& appliance);

/// Reads the appliance's auth keys; fails with the exchange's or the JSON reader's error.
Result<ListAuthKeysOutput> listAuthKeys(const Appliance& appliance);

}  // namespace hn
