// Which names stand for secret values, wherever a name comes with its value: JSON members, query
// and fragment parameters.
#pragma once

#include <string_view>

namespace hn {

/// The text that stands for a secret wherever one is kept off the screen.
inline constexpr std::string_view kSecretMask = "******";

/// Whether a member or parameter called `name` holds a secret: after ASCII lower-casing and
/// dropping every "-" and "_", it is one of jwt, token, accesstoken, refreshtoken, apikey,
/// accesskey, password, passwd, secret, clientsecret, privatekey, authorization.
bool isSecretName(std::string_view name);

}  // namespace hn
