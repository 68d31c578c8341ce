#include "base/secret_name.h"

#include <gtest/gtest.h>

#include <string>

namespace hn {
namespace {

TEST(IsSecretNameTest, IgnoresCaseAndSeparatorsButNothingElse) {
  for (const char* name :
       {"jwt", "Token", "access_token", "api-key", "API_KEY", "client-secret", "Private_Key",
        "Authorization", "pass_wd", "-secret-", "tls_key", "TLS-Key", "ssl_key", "signing-key",
        "id_token", "passphrase", "ldap_password", "uid-token", "key-data"}) {
    EXPECT_TRUE(isSecretName(name)) << name;
  }
  for (const char* name : {"tokens", "token_type", "secret_name", "key", "access_id", "auth", "",
                           "tls", "public_key", "protection_key_name", "key_id"}) {
    EXPECT_FALSE(isSecretName(name)) << name;
  }
  // Separators are dropped whatever their number.
  EXPECT_TRUE(isSecretName(std::string(100, '_') + "token" + std::string(100, '-')));
}

}  // namespace
}  // namespace hn
