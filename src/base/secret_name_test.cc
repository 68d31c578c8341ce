#include "base/secret_name.h"

#include <gtest/gtest.h>

namespace hn {
namespace {

TEST(IsSecretNameTest, IgnoresCaseAndSeparatorsButNothingElse) {
  for (const char* name : {"jwt", "Token", "access_token", "api-key", "API_KEY", "client-secret",
                           "Private_Key", "Authorization", "pass_wd", "-secret-"}) {
    EXPECT_TRUE(isSecretName(name)) << name;
  }
  for (const char* name : {"tokens", "token_type", "secret_name", "key", "access_id", "auth", ""}) {
    EXPECT_FALSE(isSecretName(name)) << name;
  }
}

}  // namespace
}  // namespace hn
