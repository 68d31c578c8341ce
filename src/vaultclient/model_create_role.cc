/*
 * Turns the role creation request into one JSON object, built in a single pass over the members.
 */
#include "vaultclient/model_create_role.h"

#include "json/writer.h"
#include "vaultclient/json_fields.h"

namespace hn::vault {

Result<std::string> CreateRole::MarshalJSON() const {
  json::Writer out;
  out.beginObject();
  // The calls keep the keys sorted, so a new key such as "group" would go between "description"
  // and "gw-analytics-access".
  writeOptional(out, "analytics-access", AnalyticsAccess);
  writeOptional(out, "audit-access", AuditAccess);
  writeOptional(out, "comment", Comment);
  writeOptional(out, "description", Description);
  writeOptional(out, "gw-analytics-access", GwAnalyticsAccess);
  writeOptional(out, "json", Json);
  writeRequired(out, "name", Name);
  writeOptional(out, "sra-reports-access", SraReportsAccess);
  writeOptional(out, "token", Token);
  writeOptional(out, "uid-token", UidToken);
  out.endObject();
  return out.take();
}

}  // namespace hn::vault
