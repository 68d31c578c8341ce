#include "vaultclient/model_auth_method.h"

namespace hn::vault {

void AuthMethod::read(json::ObjectReader& reader) {
  reader.dateTime("access_date", AccessDate);
  reader.object("access_info",
                [this](json::ObjectReader& nested) { AccessInfo.emplace().read(nested); });
  reader.text("account_id", AccountId);
  reader.integers("associated_gw_ids", AssociatedGwIds);
  reader.text("auth_method_access_id", AuthMethodAccessId);
  reader.text("auth_method_name", AuthMethodName);
  reader.anyObjects("auth_method_roles_assoc");
  reader.texts("client_permissions", ClientPermissions);
  reader.dateTime("creation_date", CreationDate);
  reader.boolean("is_approved", IsApproved);
  reader.dateTime("modification_date", ModificationDate);
}

}  // namespace hn::vault
