/*
 * Turns the role rule request into one JSON object.
 */
#include "vaultclient/model_set_role_rule.h"

#include "json/writer.h"
#include "vaultclient/json_fields.h"

namespace hn::vault {

Result<std::string> SetRoleRule::MarshalJSON() const {
  json::Writer out;
  out.beginObject();
  // Required although the field is optional: an absent list still writes the key, as
  // "capability":null, where writeOptional would leave it out.
  writeRequired(out, "capability", Capability);
  writeOptional(out, "json", Json);
  writeRequired(out, "path", Path);
  writeRequired(out, "role-name", RoleName);
  writeOptional(out, "rule-type", RuleType);
  writeOptional(out, "token", Token);
  writeOptional(out, "ttl", Ttl);
  writeOptional(out, "uid-token", UidToken);
  out.endObject();
  return out.take();
}

}  // namespace hn::vault
