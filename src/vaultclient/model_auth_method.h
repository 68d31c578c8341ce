// The vault API reply that describes an auth method.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "vaultclient/model_auth_method_access_info.h"

namespace hn::vault {

/// "auth_method_roles_assoc" is accepted as a list of objects but not kept.
struct AuthMethod {
  std::optional<std::string> AccessDate;                      // "access_date", RFC 3339
  std::optional<AuthMethodAccessInfo> AccessInfo;             // "access_info"
  std::optional<std::string> AccountId;                       // "account_id"
  std::optional<std::vector<std::int64_t>> AssociatedGwIds;   // "associated_gw_ids"
  std::optional<std::string> AuthMethodAccessId;              // "auth_method_access_id"
  std::optional<std::string> AuthMethodName;                  // "auth_method_name"
  std::optional<std::vector<std::string>> ClientPermissions;  // "client_permissions"
  std::optional<std::string> CreationDate;                    // "creation_date", RFC 3339
  std::optional<bool> IsApproved;                             // "is_approved"
  std::optional<std::string> ModificationDate;                // "modification_date", RFC 3339

  /// The access id, or empty text when the reply held none.
  std::string GetAuthMethodAccessId() const { return AuthMethodAccessId.value_or(""); }
  /// Reads the members of a reply object; a wrong type or a bad date-time fails `reader`.
  void read(json::ObjectReader& reader);
};

}  // namespace hn::vault
