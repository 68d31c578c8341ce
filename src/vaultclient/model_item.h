// The reply of the item description operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"

namespace hn::vault {

/// A vault item; every field is present only when the reply held its key with a non-null value.
struct Item {
  std::optional<std::string> AccessDate;  // "access_date", RFC 3339
  std::optional<std::string> AccessRequestStatus;
  std::optional<bool> AutoRotate;
  std::optional<std::string> CertIssuerSignerKeyName;
  std::optional<std::string> Certificates;
  std::optional<std::vector<std::string>> ClientPermissions;
  std::optional<std::string> CreationDate;  // RFC 3339
  std::optional<std::string> CustomerFragmentId;
  std::optional<bool> DeleteProtection;
  std::optional<std::string> DeletionDate;  // RFC 3339
  std::optional<std::string> DisplayId;
  std::optional<bool> IsAccessRequestEnabled;
  std::optional<bool> IsEnabled;
  std::optional<std::int64_t> ItemAccessibility;
  std::optional<std::int64_t> ItemId;  // "item_id"
  std::optional<std::string> ItemMetadata;
  std::optional<std::string> ItemName;
  std::optional<std::int64_t> ItemSize;
  std::optional<std::string> ItemState;
  std::optional<std::string> ItemSubType;
  std::optional<std::vector<std::string>> ItemTags;
  std::optional<std::string> ItemType;
  std::optional<std::int32_t> LastVersion;
  std::optional<std::string> ModificationDate;  // RFC 3339
  std::optional<std::string> NextRotationDate;  // RFC 3339
  std::optional<std::string> ProtectionKeyName;
  std::optional<std::string> ProtectionKeyType;
  std::optional<std::string> PublicValue;
  std::optional<std::int64_t> RotationInterval;
  std::optional<bool> WithCustomerFragment;

  /// Reads the members of a reply object; a wrong type or a bad date-time fails `reader`.
  void read(json::ObjectReader& reader);
};

}  // namespace hn::vault
