/*
 * Copies an item reply member by member from the reader into optional fields. Each call names a
 * key and the type its value must have; a mismatch is recorded in the reader and surfaces as a
 * failed decode. Keys without a field are only checked for their shape.
 */
#include "vaultclient/model_item.h"

namespace hn::vault {

void Item::read(json::ObjectReader& reader) {
  // Dates are checked as RFC 3339 but kept as text, so 2024-02-30T10:00:00Z fails although it
  // looks well formed.
  reader.dateTime("access_date", AccessDate);
  reader.text("access_request_status", AccessRequestStatus);
  reader.boolean("auto_rotate", AutoRotate);
  reader.anyObject("bastion_details");
  reader.text("cert_issuer_signer_key_name", CertIssuerSignerKeyName);
  reader.anyObject("certificate_issue_details");
  reader.text("certificates", Certificates);
  reader.texts("client_permissions", ClientPermissions);
  reader.dateTime("creation_date", CreationDate);
  reader.text("customer_fragment_id", CustomerFragmentId);
  reader.boolean("delete_protection", DeleteProtection);
  reader.dateTime("deletion_date", DeletionDate);
  reader.text("display_id", DisplayId);
  // Takes a list of objects and keeps nothing; null passes too, as the list or as an element.
  reader.anyObjects("gateway_details");
  reader.boolean("is_access_request_enabled", IsAccessRequestEnabled);
  reader.boolean("is_enabled", IsEnabled);
  reader.integer("item_accessibility", ItemAccessibility);
  reader.anyObject("item_general_info");
  reader.integer("item_id", ItemId);
  reader.text("item_metadata", ItemMetadata);
  reader.text("item_name", ItemName);
  reader.integer("item_size", ItemSize);
  reader.text("item_state", ItemState);
  reader.text("item_sub_type", ItemSubType);
  reader.texts("item_tags", ItemTags);
  reader.anyObjects("item_targets_assoc");
  reader.text("item_type", ItemType);
  reader.anyObjects("item_versions");
  // The field is 32 bits wide, so 2147483648 fails here while item_id could hold it.
  reader.integer("last_version", LastVersion);
  reader.anyObject("linked_details");
  reader.dateTime("modification_date", ModificationDate);
  reader.dateTime("next_rotation_date", NextRotationDate);
  reader.text("protection_key_name", ProtectionKeyName);
  reader.text("protection_key_type", ProtectionKeyType);
  reader.text("public_value", PublicValue);
  reader.integer("rotation_interval", RotationInterval);
  reader.anyObject("shared_by");
  reader.anyObjects("target_versions");
  reader.boolean("with_customer_fragment", WithCustomerFragment);
}

}  // namespace hn::vault
