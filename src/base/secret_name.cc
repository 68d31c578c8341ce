#include "base/secret_name.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text.h"

namespace hn {

bool isSecretName(std::string_view name) {
  // Credentials, tokens and key material, as this tool's peers and common APIs name them.
  static constexpr std::array<std::string_view, 27> kSecretNames = {
      "jwt",        "token",      "accesstoken",   "refreshtoken", "idtoken",   "sessiontoken",
      "uidtoken",   "apikey",     "apisecret",     "accesskey",    "secretkey", "password",
      "passwd",     "passphrase", "adminpassword", "ldappassword", "secret",    "clientsecret",
      "privatekey", "tlskey",     "sslkey",        "signingkey",   "keydata",   "authcreds",
      "kfmcreds",   "uamcreds",   "authorization"};
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (!isSecretNameSeparator(c)) folded += c;
  }
  folded = asciiLower(folded);
  return std::find(kSecretNames.begin(), kSecretNames.end(), folded) != kSecretNames.end();
}

}  // namespace hn
