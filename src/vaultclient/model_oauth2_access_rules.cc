/*
 * Fills the OAuth2 rules of an auth method, including the list of bound claims, each read as an
 * object of its own.
 */
#include "vaultclient/model_oauth2_access_rules.h"

namespace hn::vault {

void OAuth2CustomClaim::read(json::ObjectReader& reader) {
  reader.text("name", Name);
  reader.texts("values", Values);
}

void OAuth2AccessRules::read(json::ObjectReader& reader) {
  reader.text("audience", Audience);
  // The reader supplies one claim per list element and the callback fills it.
  reader.objects(
      "bound_claims", BoundClaims,
      [](json::ObjectReader& element, OAuth2CustomClaim& claim) { claim.read(element); });
  reader.texts("bound_clients_id", BoundClientsId);
  reader.text("issuer", Issuer);
  reader.text("jwks_json_data", JwksJsonData);
  reader.text("jwks_uri", JwksUri);
  reader.text("unique_identifier", UniqueIdentifier);
}

}  // namespace hn::vault
