#include "base/secret_name.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text.h"

namespace hn {

bool isSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kSecretNames = {
      "jwt",      "token",  "accesstoken", "refreshtoken", "apikey",     "accesskey",
      "password", "passwd", "secret",      "clientsecret", "privatekey", "authorization"};
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c != '-' && c != '_') folded += c;
  }
  folded = asciiLower(folded);
  return std::find(kSecretNames.begin(), kSecretNames.end(), folded) != kSecretNames.end();
}

}  // namespace hn
