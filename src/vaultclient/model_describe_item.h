// The vault API request model of the request that describes an item by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace hn::vault {

/// Required members are always written, optional ones only when present.
struct DescribeItem {
  std::optional<bool> BastionDetails;    // "bastion-details"
  std::optional<std::string> DisplayId;  // "display-id"
  std::optional<bool> GatewayDetails;    // "gateway-details"
  std::optional<std::int64_t> ItemId;    // "item-id"
  std::optional<bool> Json;              // "json"
  std::string Name;                      // "name" required
  std::optional<bool> ShowVersions;      // "show-versions"
  std::optional<std::string> Token;      // "token"
  std::optional<std::string> UidToken;   // "uid-token"

  /// The compact JSON object of the present members, keys in ascending byte order.
  Result<std::string> MarshalJSON() const;
};

}  // namespace hn::vault
