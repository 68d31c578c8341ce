#include "driver/hints.h"

#include <gtest/gtest.h>

namespace hn {
namespace {

TEST(UrlHintsTest, WarnAboutAMissingSchemeAndAboutPlainHttpOnly) {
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
