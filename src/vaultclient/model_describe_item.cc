/*
 * Turns the item description request into one JSON object whose only guaranteed key is the name.
 */
#include "vaultclient/model_describe_item.h"

#include "json/writer.h"
#include "vaultclient/json_fields.h"

namespace hn::vault {

Result<std::string> DescribeItem::MarshalJSON() const {
  json::Writer out;
  out.beginObject();
  writeOptional(out, "bastion-details", BastionDetails);
  writeOptional(out, "display-id", DisplayId);
  writeOptional(out, "gateway-details", GatewayDetails);
  // Presence decides, not the value: an id of 0 is written as "item-id":0, while an unset one
  // leaves no key.
  writeOptional(out, "item-id", ItemId);
  writeOptional(out, "json", Json);
  writeRequired(out, "name", Name);
  writeOptional(out, "show-versions", ShowVersions);
  writeOptional(out, "token", Token);
  writeOptional(out, "uid-token", UidToken);
  out.endObject();
  return out.take();
}

}  // namespace hn::vault
