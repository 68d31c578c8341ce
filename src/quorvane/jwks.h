// The key set the SSO auth method trusts: written from the appliance's auth key, and read back
// from an existing auth method to tell which key it trusts.
#pragma once

#include <string>
#include <string_view>

#include "base/base64.h"
#include "harnwell/public_key_jwk.h"

namespace hn {

/// The key-set document {"keys":[{"crv":…,"kty":…,"x":…,"y":…}]}, compact, empty members left out.
std::string keySetJson(const PublicKeyJwkS& key);

/// Which key a JWKS text names, compared with the appliance's key.
enum class KeyTrust {
  kSameKey,     // one of its keys has the key's curve, x and y
  kOtherKey,    // it decodes, and none of its keys has
  kUnreadable,  // it is no Base64 of a JSON key set
};

/// Reads `jwksJsonData` (Base64 of a key-set document, as the vault keeps it) and compares its
/// keys with `key`.
KeyTrust trustedKey(std::string_view jwksJsonData, const PublicKeyJwkS& key);

}  // namespace hn
