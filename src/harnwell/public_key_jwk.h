// The appliance auth key's public part, as the appliance reports it and the vault receives it.
#pragma once

#include <string>

namespace hn {

/// A public key in JSON Web Key form; members are kept as the appliance sent them.
struct PublicKeyJwkS {
  std::string Crv;  // "crv"
  std::string Kty;  // "kty"
  std::string X;    // "x"
  std::string Y;    // "y"
  friend bool operator==(const PublicKeyJwkS&, const PublicKeyJwkS&) = default;
};

}  // namespace hn
