// The vault API request model of the request that associates a role with an auth method.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/result.h"

namespace hn::vault {

/// Required members are always written, optional ones only when present.
struct AssocRoleAuthMethod {
  std::string AmName;                                           // "am-name" required
  std::optional<std::string> CaseSensitive;                     // "case-sensitive"
  std::optional<bool> Json;                                     // "json"
  std::string RoleName;                                         // "role-name" required
  std::optional<std::map<std::string, std::string>> SubClaims;  // "sub-claims"
  std::optional<std::string> Token;                             // "token"
  std::optional<std::string> UidToken;                          // "uid-token"

  /// The compact JSON object of the present members, keys in ascending byte order.
  Result<std::string> MarshalJSON() const;
};

}  // namespace hn::vault
