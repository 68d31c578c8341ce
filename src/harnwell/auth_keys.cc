/*
 * Signs in to the appliance, and rotates and lists its auth keys. Each call sends a JSON body
 * through DoRequestWithRetry with the one status it accepts, and hands a failure back to the
 * caller as it came. The sign-in and the listing then parse the reply into a record. The sign-in
 * builds its own headers, while the other two take theirs from the Appliance, so the headers that
 * harnwellHeadersFor makes from the token must be in place before them.
 */
#include "harnwell/auth_keys.h"

#include <map>
#include <optional>
#include <utility>

#include "http/exchange.h"
#include "json/reader.h"
#include "json/writer.h"

namespace hn {
namespace {

// The key rotation and the listing send the same body.
std::string authKeyBody() {
  return json::Writer().stringMap({{"curve", "p256"}, {"type", "ecdsa"}}).take();
}

Result<HarnwellToken> readHarnwellToken(std::string_view body) {
  return json::readRecord<HarnwellToken>(body,
                                         [](json::ObjectReader& reader, HarnwellToken& token) {
                                           // A missing member leaves its field at the default, so
                                           // a reply without "jwt" reads as an empty token. A
                                           // wrong type in any of the three fails the sign-in,
                                           // even in "duration", which getHarnwellToken does not
                                           // use.
                                           reader.text("jwt", token.Jwt);
                                           reader.text("token_type", token.TokenType);
                                           reader.integer("duration", token.Duration);
                                         });
}

void readPublicKeyJwk(json::ObjectReader& reader, PublicKeyJwkS& key) {
  reader.text("crv", key.Crv);
  reader.text("kty", key.Kty);
  reader.text("x", key.X);
  reader.text("y", key.Y);
}

Result<ListAuthKeysOutput> readAuthKeys(std::string_view body) {
  return json::readRecord<ListAuthKeysOutput>(
      body, [](json::ObjectReader& reader, ListAuthKeysOutput& out) {
        reader.integer("skip", out.Skip);
        reader.integer("limit", out.Limit);
        reader.integer("total", out.Total);
        // One malformed key fails the whole listing, and the error gives its place counted from
        // zero, as in "resources[1].id".
        reader.objects(
            "resources", out.Resources,
            [](json::ObjectReader& element, Resources& key) {
              element.text("id", key.Id);
              element.text("type", key.Type);
              element.text("public_key_pem", key.PublicKeyPem);
              element.object(
                  "public_key_jwk",
                  [&](json::ObjectReader& jwk) { readPublicKeyJwk(jwk, key.PublicKeyJwk); },
                  json::Nested::kPlain);
              element.text("created_at", key.CreatedAt);
              element.text("updated_at", key.UpdatedAt);
            },
            kListedKept);
      });
}

}  // namespace

HeaderMap harnwellHeadersFor(std::string_view token) {
  return {
      {"Content-Type", "application/json"},
      {"accept", "application/json"},
      {"Authorization", "Bearer " + std::string(token)},
  };
}

Result<std::string> getHarnwellToken(const Appliance& appliance) {
  const std::string body = json::Writer()
                               .stringMap({{"password", appliance.HNCTL_PASSWORD},
                                           {"username", appliance.HNCTL_USERNAME}})
                               .take();
  // No "Authorization" yet: this call is what yields the token.
  const HeaderMap headers = {{"Content-Type", "application/json"}, {"accept", "application/json"}};
  // The base URL has no trailing slash, so the path brings its own. A 201 is an error even if its
  // body holds a token.
  auto reply =
      DoRequestWithRetry(appliance.httpClient, "POST", appliance.HNCTL_URL + "/api/v1/auth/tokens/",
                         body, &headers, 200);
  if (!reply) return std::move(reply).error();
  auto token = readHarnwellToken(*reply);
  if (!token) return std::move(token).error();
  // An empty token is passed on as a success; a caller that needs one must test for it.
  return std::move(token->Jwt);
}

Status<> rotateAuthKey(const Appliance& appliance) {
  // Success is the status alone: the reply body is dropped, and the new key has to be read with
  // listAuthKeys.
  auto reply = DoRequestWithRetry(appliance.httpClient, "POST",
                                  appliance.HNCTL_URL + "/api/v1/auth/rotate-auth-key",
                                  authKeyBody(), &appliance.harnwellHeaders, 204);
  if (!reply) return std::move(reply).error();
  return Ok;
}

Result<ListAuthKeysOutput> listAuthKeys(const Appliance& appliance) {
  // The appliance expects the key kind as a body even on this GET.
  auto reply =
      DoRequestWithRetry(appliance.httpClient, "GET", appliance.HNCTL_URL + "/api/v1/auth/auth-key",
                         authKeyBody(), &appliance.harnwellHeaders, 200);
  if (!reply) return std::move(reply).error();
  return readAuthKeys(*reply);
}

}  // namespace hn
