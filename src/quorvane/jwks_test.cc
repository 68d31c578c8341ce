/*
 * Checks how trustedKey sorts key-set texts into same key, other key and unreadable, including
 * sets that keySetJson has just written.
 */
#include "quorvane/jwks.h"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"

namespace hn {
namespace {

const PublicKeyJwkS kKey{"P-256", "EC", "xx", "yy"};

TEST(JwksTest, TrustedKeyComparesCurveAndCoordinates) {
  struct Case {
    const char* name;
    PublicKeyJwkS key;
    std::string jwks;  // before Base64; "" for the written key set
    KeyTrust want;
  };
  // With an empty y, a missing member matches but a null one does not, because null is not a
  // string.
  const PublicKeyJwkS noY{"P-256", "EC", "xx", ""};
  const Case cases[] = {
      {"the key set written for the key", kKey, "", KeyTrust::kSameKey},
      // The writer leaves an empty member out; reading it back must still match.
      {"written with an empty y", noY, "", KeyTrust::kSameKey},
      {"y missing, the key has one", kKey, R"({"keys":[{"crv":"P-256","x":"xx"}]})",
       KeyTrust::kOtherKey},
      {"y not a string", noY, R"({"keys":[{"crv":"P-256","x":"xx","y":null}]})",
       KeyTrust::kOtherKey},
      {"second key matches", kKey,
       R"({"keys":[{"crv":"P-256","x":"other","y":"yy"},{"crv":"P-256","x":"xx","y":"yy"}]})",
       KeyTrust::kSameKey},
      {"other curve", kKey, R"({"keys":[{"crv":"P-384","x":"xx","y":"yy"}]})", KeyTrust::kOtherKey},
      {"no keys array", kKey, R"({"keys":{}})", KeyTrust::kUnreadable},
      {"not JSON", kKey, "keys", KeyTrust::kUnreadable},
  };
  for (const Case& c : cases) {
    // An empty `jwks` makes the row a round trip: the key is written by keySetJson, encoded, and
    // compared with itself.
    const std::string document = c.jwks.empty() ? keySetJson(c.key) : c.jwks;
    EXPECT_EQ(trustedKey(base64(document), c.key), c.want) << c.name;
  }
  // Passed without base64(), so it fails at the decoding, before JSON is looked at.
  EXPECT_EQ(trustedKey("%%%", kKey), KeyTrust::kUnreadable);
}

}  // namespace
}  // namespace hn
