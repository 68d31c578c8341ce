/*
 * Reads the error member of a failure reply and picks the message from either kind of call error.
 */
#include "vaultclient/api_error.h"

namespace hn::vault {

void JSONError::read(json::ObjectReader& reader) {
  reader.text("error", Error);
}

const std::string& CallError::text() const {
  if (const GenericOpenAPIError* generic = genericError()) return generic->error;
  return std::get<hn::Error>(error).text;
}

}  // namespace hn::vault
