// The vault API reply to the association of a role with an auth method.
#pragma once

#include <optional>
#include <string>

#include "json/reader.h"

namespace hn::vault {

struct CreateRoleAuthMethodAssocOutput {
  std::optional<std::string> AssocId;  // "assoc_id"

  /// Reads the members of a reply object; a wrong type fails `reader`.
  void read(json::ObjectReader& reader) { reader.text("assoc_id", AssocId); }
};

}  // namespace hn::vault
