/*
 * Writes the appliance's public key as a key-set document and tells whether such a document, read
 * back from the vault, lists that key. keySetJson gives plain JSON, whereas trustedKey expects it
 * in Base64, so the caller encodes in between. Both follow one rule: an empty member is left out
 * when written and a missing one reads as empty, so a written set matches its own key.
 */
#include "quorvane/jwks.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/base64.h"
#include "json/reader.h"
#include "json/writer.h"

namespace hn {
namespace {

void writeIfNotEmpty(json::Writer& out, std::string_view key, const std::string& value) {
  if (!value.empty()) out.key(key).string(value);
}

// A member left out reads as empty, as keySetJson leaves out the empty ones; a member of another
// type matches nothing.
std::optional<std::string> member(const json::Value& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::string();
  if (!found->is_string()) return std::nullopt;
  return found->get_ref<const std::string&>();
}

}  // namespace

std::string keySetJson(const PublicKeyJwkS& key) {
  json::Writer out;
  out.beginObject().key("keys").beginArray().beginObject();
  writeIfNotEmpty(out, "crv", key.Crv);
  writeIfNotEmpty(out, "kty", key.Kty);
  writeIfNotEmpty(out, "x", key.X);
  writeIfNotEmpty(out, "y", key.Y);
  out.endObject().endArray().endObject();
  return out.take();
}

KeyTrust trustedKey(std::string_view jwksJsonData, const PublicKeyJwkS& key) {
  const std::optional<std::string> document = unbase64(jwksJsonData);
  if (!document) return KeyTrust::kUnreadable;
  const auto keySet = json::parse(*document);
  if (!keySet || !keySet->is_object()) return KeyTrust::kUnreadable;
  const auto keys = keySet->find("keys");
  if (keys == keySet->end() || !keys->is_array()) return KeyTrust::kUnreadable;
  for (const json::Value& listed : *keys) {
    // An entry that is no object is skipped, so [1,2] under "keys" gives kOtherKey, not
    // kUnreadable.
    if (!listed.is_object()) continue;
    const auto crv = member(listed, "crv");
    const auto x = member(listed, "x");
    const auto y = member(listed, "y");
    // The key type is not compared, so an entry without "kty" can match.
    if (crv && x && y && *crv == key.Crv && *x == key.X && *y == key.Y) return KeyTrust::kSameKey;
  }
  return KeyTrust::kOtherKey;
}

}  // namespace hn
