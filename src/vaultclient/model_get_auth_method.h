// The vault API request model of the request that looks up an auth method by name.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace hn::vault {

/// Required members are always written, optional ones only when present.
struct GetAuthMethod {
  std::optional<bool> Json;             // "json"
  std::string Name;                     // "name" required
  std::optional<std::string> Token;     // "token"
  std::optional<std::string> UidToken;  // "uid-token"

  /// The compact JSON object of the present members, keys in ascending byte order.
  Result<std::string> MarshalJSON() const;
};

}  // namespace hn::vault
