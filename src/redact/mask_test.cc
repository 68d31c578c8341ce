/*
 * Checks maskSecrets against a table of bodies and against one very deeply nested body. Each table
 * entry pairs a body with the exact text expected back, and one parameterized test compares the
 * two in full, so a changed byte outside a masked value fails as surely as a secret left in. The
 * tests share no state and can run in any order.
 */
#include "redact/mask.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace hn::redact {
namespace {

struct MaskCase {
  // Becomes part of the test's name through the lambda that ends the suite below, so it must be
  // unique and made of letters, digits and underscores only.
  const char* name;
  // Strings rather than literals, because some cases are put together from repeated characters.
  std::string body;
  std::string expected;
};

// GoogleTest finds this function through the namespace of MaskCase and prints the name when a case
// fails; without it, the raw bytes of the struct would be shown.
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.name;
}

class MaskSecretsTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskSecretsTest, MasksOnlySecretValues) {
  EXPECT_EQ(maskSecrets(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskSecretsTest,
    testing::Values(
        MaskCase{
            "EveryName", R"({"jwt":"a","token":"b","api_key":"c","access_key":"d","password":"e"})",
            R"({"jwt":"******","token":"******","api_key":"******","access_key":"******","password":"******"})"},
        MaskCase{"OtherMembersAndLayoutUnchanged",
                 "{ \"user\" : \"bob\",\n\t\"Password\"\t:\r\n \"p\\\"w\" , \"n\": 1.50 }",
                 "{ \"user\" : \"bob\",\n\t\"Password\"\t:\r\n \"******\" , \"n\": 1.50 }"},
        MaskCase{"AnyCase", R"({"JWT":"a","Api_Key":"b","ACCESS_key":"c"})",
                 R"({"JWT":"******","Api_Key":"******","ACCESS_key":"******"})"},
        MaskCase{"EscapedName", R"({"\u0074oken":"a","to\u004BEN":"b"})",
                 R"({"\u0074oken":"******","to\u004BEN":"******"})"},
        MaskCase{"NestedAndInLists", R"({"a":{"b":[{"token":"x"},{"c":{"jwt":"y"}}]},"token":"z"})",
                 R"({"a":{"b":[{"token":"******"},{"c":{"jwt":"******"}}]},"token":"******"})"},
        MaskCase{"EscapesInsideValue", R"({"token":"a\\\"b\\","x":"y"})",
                 R"({"token":"******","x":"y"})"},
        MaskCase{"NonStringValuesLeftAlone",
                 R"({"token":null,"jwt":5,"password":true,"access_key":{"token":"t"}})",
                 R"({"token":null,"jwt":5,"password":true,"access_key":{"token":"******"}})"},
        MaskCase{
            "EveryStringOfAListUnderASecretName",
            R"({"api_key":[ "k1" , "k2"],"secret":["s",{"x":"y"},"t"],"ids":["i"]})",
            R"({"api_key":[ "******" , "******"],"secret":["******",{"x":"y"},"t"],"ids":["i"]})"},
        MaskCase{"SpellingsOfSecretNames",
                 R"({"access-key":"a","Client_Secret":"b","AUTHORIZATION":"c","refresh-token":"d",)"
                 R"("private_key":"e","passwd":"f","accessToken":"g","api-key":"h"})",
                 R"({"access-key":"******","Client_Secret":"******","AUTHORIZATION":"******",)"
                 R"("refresh-token":"******","private_key":"******","passwd":"******",)"
                 R"("accessToken":"******","api-key":"******"})"},
        MaskCase{"NamesPaddedPastAnyLength",
                 "{\"" + std::string(70, '_') + "to-ken\":\"a\",\"a\u005f" + std::string(60, '-') +
                     "pi_key\":\"b\"}",
                 "{\"" + std::string(70, '_') + "to-ken\":\"******\",\"a\u005f" +
                     std::string(60, '-') + "pi_key\":\"******\"}"},
        MaskCase{"KeyMaterial", R"({"tls_key":"k","privateKey":"p","key":"x","key_name":"n"})",
                 R"({"tls_key":"******","privateKey":"******","key":"x","key_name":"n"})"},
        MaskCase{"NamesAsValuesOrInsideStringsIgnored",
                 R"({"kind":"token","note":"\"jwt\":\"x\"","list":["password","s"]})",
                 R"({"kind":"token","note":"\"jwt\":\"x\"","list":["password","s"]})"},
        MaskCase{"SimilarNamesIgnored",
                 R"({"tokens":"a","my_token":"b","token_type":"c","tok\u0065n ":"d"})",
                 R"({"tokens":"a","my_token":"b","token_type":"c","tok\u0065n ":"d"})"},
        MaskCase{"EmptyValue", R"({"token":""})", R"({"token":"******"})"},
        MaskCase{"TruncatedValueMaskedToEnd", R"({"user":"u","jwt":"eyJhbGciOi\)",
                 R"({"user":"u","jwt":"******)"},
        MaskCase{"TruncatedAfterColon", R"({"jwt": )", R"({"jwt": )"},
        MaskCase{"TruncatedInList", R"({"token":["a","b)", R"({"token":["******","******)"},
        MaskCase{"TruncatedName", R"({"a":"b","tok)", R"({"a":"b","tok)"},
        MaskCase{"NotJson", "<html><p>\"token\": \"abc\" &amp; \"x\"</p></html>",
                 "<html><p>\"token\": \"******\" &amp; \"x\"</p></html>"},
        MaskCase{"InvalidUtf8Kept", "\xff{\"password\":\"\xfe\",\"x\":\"\xc3\"}\x80",
                 "\xff{\"password\":\"******\",\"x\":\"\xc3\"}\x80"},
        MaskCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

// Bodies are scanned without recursion and in linear time, however they nest.
TEST(MaskSecretsLimitsTest, HandlesDeepNesting) {
  // Each level adds six bytes in front and two behind, which with the 18 bytes in the middle makes
  // a body of 800,018 bytes.
  constexpr std::size_t kDepth = 100'000;
  std::string body;
  for (std::size_t i = 0; i < kDepth; ++i) body += R"({"a":[)";
  body += R"({"token":"secret"})";
  // Closes as many levels as were opened, in reverse order, so the body is well-formed.
  for (std::size_t i = 0; i < kDepth; ++i) body += "]}";
  const std::string masked = maskSecrets(body);
  // The sizes agree only because "secret" and the mask are both six characters long; another word
  // in the body would need another check.
  EXPECT_EQ(masked.size(), body.size());
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  // Shows that the value was replaced in its place, which its mere absence would not prove.
  EXPECT_NE(masked.find(R"({"token":"******"})"), std::string::npos);
}

}  // namespace
}  // namespace hn::redact
