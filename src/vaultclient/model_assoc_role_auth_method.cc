#include "vaultclient/model_assoc_role_auth_method.h"

#include "json/writer.h"
#include "vaultclient/json_fields.h"

namespace hn::vault {

Result<std::string> AssocRoleAuthMethod::MarshalJSON() const {
  json::Writer out;
  out.beginObject();
  writeRequired(out, "am-name", AmName);
  writeOptional(out, "case-sensitive", CaseSensitive);
  writeOptional(out, "json", Json);
  writeRequired(out, "role-name", RoleName);
  writeOptional(out, "sub-claims", SubClaims);
  writeOptional(out, "token", Token);
  writeOptional(out, "uid-token", UidToken);
  out.endObject();
  return out.take();
}

}  // namespace hn::vault
