#include "driver/hints.h"

#include <gtest/gtest.h>

#include "json/secrets.h"

namespace hn {
namespace {

TEST(UrlHintsTest, WarnAboutAMissingSchemeAndAboutPlainHttpOnly) {
  json::Secrets secrets;
  secrets.add("s3cretpw");
  EXPECT_EQ(urlHints("admin:s3cretpw@appliance.example.com", secrets),
            std::vector<std::string>{
                "hint: -hm-url \"admin:******@appliance.example.com\" has no "
                "scheme; write it as \"https://admin:******@appliance.example.com\"\n"});
  EXPECT_EQ(urlHints("appliance.example.com", secrets),
            std::vector<std::string>{"hint: -hm-url \"appliance.example.com\" has no scheme; write "
                                     "it as \"https://appliance.example.com\"\n"});
  EXPECT_EQ(urlHints("HTTP://appliance.example.com/", secrets),
            std::vector<std::string>{
                "warning: -hm-url uses http://, so the password, the access key and every token "
                "travel unencrypted; use https://\n"});
  EXPECT_TRUE(urlHints("https://appliance.example.com", secrets).empty());
  EXPECT_TRUE(urlHints("HTTPS://appliance.example.com:8443/", secrets).empty());
}

}  // namespace
}  // namespace hn
