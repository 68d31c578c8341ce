/*
 * Turns the OAuth2 auth method request into JSON text, writing the members one by one to a
 * json::Writer.
 */
#include "vaultclient/model_create_auth_method_oauth2.h"

#include "json/writer.h"
#include "vaultclient/json_fields.h"

namespace hn::vault {

Result<std::string> CreateAuthMethodOAuth2::MarshalJSON() const {
  json::Writer out;
  out.beginObject();
  // The calls follow the ascending byte order of the keys that the header promises, so a new
  // member belongs at its sorted place.
  writeOptional(out, "access-expires", AccessExpires);
  writeOptional(out, "audience", Audience);
  writeOptional(out, "bound-client-ids", BoundClientIds);
  writeOptional(out, "bound-ips", BoundIps);
  writeOptional(out, "force-sub-claims", ForceSubClaims);
  writeOptional(out, "gw-bound-ips", GwBoundIps);
  writeOptional(out, "issuer", Issuer);
  writeOptional(out, "json", Json);
  writeOptional(out, "jwks-json-data", JwksJsonData);
  writeOptional(out, "jwks-json-file", JwksJsonFile);
  // Left unset, this goes out as an empty text, not as a missing key.
  writeRequired(out, "jwks-uri", JwksUri);
  writeOptional(out, "jwt-ttl", JwtTtl);
  writeRequired(out, "name", Name);
  writeOptional(out, "token", Token);
  writeOptional(out, "uid-token", UidToken);
  writeRequired(out, "unique-identifier", UniqueIdentifier);
  out.endObject();
  return out.take();
}

}  // namespace hn::vault
