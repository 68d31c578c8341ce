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

}  // namespace
}  // namespace hn
