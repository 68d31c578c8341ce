// Which names stand for secret values, wherever a name comes with its value: JSON members, query
// and fragment parameters.
#pragma once

#include <string_view>

namespace hn {

/// The text that stands for a secret wherever one is kept off the screen.
inline constexpr std::string_view kSecretMask = "******";

/// Whether a member or parameter called `name` holds a secret: after ASCII lower-casing and
/// dropping every "-" and "_", it names a credential, a token or key material (password,
/// accesskey, apikey, token, jwt, clientsecret, privatekey, tlskey and their kin).
bool isSecretName(std::string_view name);

/// Whether isSecretName drops `c` from a name before it compares.
constexpr bool isSecretNameSeparator(char c) {
  return c == '-' || c == '_';
}

}  // namespace hn
