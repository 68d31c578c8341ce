// The vault API reply to the creation of an OAuth2/JWT auth method.
#pragma once

#include <optional>
#include <string>

#include "json/reader.h"

namespace hn::vault {

struct CreateAuthMethodOAuth2Output {
  std::optional<std::string> AccessId;  // "access_id": the new auth method's access id

  /// Reads the members of a reply object; a wrong type fails `reader`.
  void read(json::ObjectReader& reader) { reader.text("access_id", AccessId); }
};

}  // namespace hn::vault
