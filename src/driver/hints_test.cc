#include "driver/hints.h"

#include <gtest/gtest.h>

namespace hn {
namespace {

// The URL is the user's own option: only its password is masked, so a password that is a word of
// the URL ("appliance") leaves the rest of it as typed.
TEST(UrlHintsTest, WarnAboutAMissingSchemeAndAboutPlainHttpOnly) {
  EXPECT_EQ(urlHints("admin:appliance@appliance.example.com"),
            std::vector<std::string>{
                "hint: -hm-url \"admin:******@appliance.example.com\" has no "
                "scheme; write it as \"https://admin:******@appliance.example.com\"\n"});
  EXPECT_EQ(urlHints("appliance.example.com"),
            std::vector<std::string>{"hint: -hm-url \"appliance.example.com\" has no scheme; write "
                                     "it as \"https://appliance.example.com\"\n"});
  EXPECT_EQ(urlHints("HTTP://appliance.example.com/"),
            std::vector<std::string>{
                "warning: -hm-url uses http://, so the password, the access key and every token "
                "travel unencrypted; use https://\n"});
  EXPECT_TRUE(urlHints("https://appliance.example.com").empty());
  EXPECT_TRUE(urlHints("HTTPS://appliance.example.com:8443/").empty());
}

// Which credentials a refused sign-in used and where each came from; the user's own words are
// outside text, so that a secret among them is masked where the hint is shown.
TEST(RefusedSignInHintTest, NamesTheRefusedCredentialsAndTheirSources) {
  Options options;
  options.hmUserName = "admin";
  options.hmUrl = "https://hm.example:8443";
  options.hmPassFile = "/run/secrets/hm-pass";
  options.qvnAdminAccessId = "p-admin";
  options.qvnAdminAccessKeyFile = "-";
  using Sources = std::array<SecretSource, kSecretOptions.size()>;
  struct Case {
    std::string_view step;
    int status;
    Sources sources;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"appliance-sign-in",
       401,
       {SecretSource::kFile, SecretSource::kCommandLine},
       R"(the appliance refused the credentials (401): the user name "admin" from -hm-user-name )"
       R"(and the password read from "/run/secrets/hm-pass" (-hm-pass-file); check both)"},
      {"appliance-sign-in",
       403,
       {SecretSource::kPrompt, SecretSource::kCommandLine},
       R"(the appliance refused the credentials (403): the user name "admin" from -hm-user-name )"
       "and the password entered at the prompt; check both, and that this user may sign in"},
      {"vault-sign-in",
       401,
       {SecretSource::kCommandLine, SecretSource::kStandardInput},
       R"(the vault refused the credentials (401): the access id "p-admin" from )"
       "-qvn-admin-access-id and the access key read from standard input "
       "(-qvn-admin-access-key-file -); check both"},
      {"vault-sign-in",
       403,
       {SecretSource::kCommandLine, SecretSource::kCommandLine},
       R"(the vault refused the credentials (403): the access id "p-admin" from )"
       "-qvn-admin-access-id and the access key from -qvn-admin-access-key; check both, and that "
       "this access id may sign in"},
      {"appliance-sign-in",
       404,
       {},
       "the appliance answered 404 to its sign-in: check that -hm-url names the appliance"},
      {"vault-sign-in",
       404,
       {},
       "the vault answered 404 to its sign-in: check that the appliance hosts the vault's "
       "services"},
      // Another status, or another step's refusal (the gateway administrator's credentials are
      // the tool's own), calls for none.
      {"appliance-sign-in", 500, {}, ""},
      {"vault-sign-in", 400, {}, ""},
      {"gateway-admin-sign-in", 401, {}, ""},
      {"sso-role", 403, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.status));
    const ComposedText hint = refusedSignInHint(c.step, c.status, options, c.sources);
    EXPECT_EQ(hint.str(), c.hint);
    if (c.status == 401 && !c.hint.empty()) {
      EXPECT_FALSE(hint.outside().empty());
    }
  }

  options.hmUrl = "https://hm.example/console/";
  EXPECT_EQ(refusedSignInHint("vault-sign-in", 404, options, {}).str(),
            "the vault answered 404 to its sign-in: -hm-url should be the appliance's base URL, "
            "and its path \"/console\" goes before every call's; check it");
}

}  // namespace
}  // namespace hn
