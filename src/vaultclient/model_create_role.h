// The vault API request model of the request that creates a role.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace hn::vault {

/// Required members are always written, optional ones only when present.
struct CreateRole {
  std::optional<std::string> AnalyticsAccess;    // "analytics-access"
  std::optional<std::string> AuditAccess;        // "audit-access"
  std::optional<std::string> Comment;            // "comment"
  std::optional<std::string> Description;        // "description"
  std::optional<std::string> GwAnalyticsAccess;  // "gw-analytics-access"
  std::optional<bool> Json;                      // "json"
  std::string Name;                              // "name" required
  std::optional<std::string> SraReportsAccess;   // "sra-reports-access"
  std::optional<std::string> Token;              // "token"
  std::optional<std::string> UidToken;           // "uid-token"

  /// The compact JSON object of the present members, keys in ascending byte order.
  Result<std::string> MarshalJSON() const;
};

}  // namespace hn::vault
