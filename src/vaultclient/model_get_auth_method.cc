/*
 * Turns the auth method lookup into JSON; with nothing set the object is still {"name":""}, since
 * the name is always written.
 */
#include "vaultclient/model_get_auth_method.h"

#include "json/writer.h"
#include "vaultclient/json_fields.h"

namespace hn::vault {

Result<std::string> GetAuthMethod::MarshalJSON() const {
  json::Writer out;
  out.beginObject();
  writeOptional(out, "json", Json);
  writeRequired(out, "name", Name);
  writeOptional(out, "token", Token);
  writeOptional(out, "uid-token", UidToken);
  out.endObject();
  return out.take();
}

}  // namespace hn::vault
