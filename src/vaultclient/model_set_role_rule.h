// The vault API request model of the request that gives a role a rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace hn::vault {

/// Required members are always written, optional ones only when present.
struct SetRoleRule {
  std::optional<std::vector<std::string>> Capability;  // "capability" required: null when never set
  std::optional<bool> Json;                            // "json"
  std::string Path;                                    // "path" required
  std::string RoleName;                                // "role-name" required
  std::optional<std::string> RuleType;                 // "rule-type"
  std::optional<std::string> Token;                    // "token"
  std::optional<std::int32_t> Ttl;                     // "ttl"
  std::optional<std::string> UidToken;                 // "uid-token"

  /// The compact JSON object of the present members, keys in ascending byte order.
  Result<std::string> MarshalJSON() const;
};

}  // namespace hn::vault
