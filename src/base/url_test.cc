#include "base/url.h"

#include <gtest/gtest.h>

namespace hn {
namespace {

TEST(PathEscapeTest, KeepsDotSegmentsInsideTheirSegment) {
  EXPECT_EQ(pathEscape("."), "%2E");
  EXPECT_EQ(pathEscape(".."), "%2E%2E");
  EXPECT_EQ(pathEscape("..."), "...");
  EXPECT_EQ(pathEscape("a.b"), "a.b");
  EXPECT_EQ(pathEscape("../x"), "..%2Fx");
}

TEST(RedactedUrlTest, MasksPasswordsAndSecretQueryValues) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://hm.example/api?x=1", "https://hm.example/api?x=1"},
      {"https://admin:s3cret@hm.example/", "https://admin:******@hm.example/"},
      {"https://admin@hm.example/", "https://admin@hm.example/"},
      // A password written by hand may hold "/", "@", "?"-free odd characters.
      {"https://admin:p/a@ss:w@hm.example:8443/x", "https://admin:******@hm.example:8443/x"},
      {"https://admin:p/w@hm.example/a/b?c=d", "https://admin:******@hm.example/a/b?c=d"},
      {"https://admin:%2F%40@hm.example", "https://admin:******@hm.example"},
      {"https://admin:p?w#x@hm.example/y?token=t",
       "https://admin:******@hm.example/y?token=******"},
      // An "@" in the path or query is no user information...
      {"https://hm.example/users/a@b", "https://hm.example/users/a@b"},
      {"https://hm.example/x?mail=a@b", "https://hm.example/x?mail=a@b"},
      // ...unless a ":" makes it doubtful: then rather too much is masked.
      {"https://hm.example:8443/users/a@b", "https://hm.example:******@b"},
      {"https://hm.example/x?access_key=k1&name=n&API-KEY=k2&Token=t",
       "https://hm.example/x?access_key=******&name=n&API-KEY=******&Token=******"},
      {"https://hm.example/x?access%2Dkey=k1&client+secret=k2&clientsecret=k3&secret",
       "https://hm.example/x?access%2Dkey=******&client+secret=k2&clientsecret=******&secret"},
      {"https://hm.example/x#access_token=abc&state=1",
       "https://hm.example/x#access_token=******&state=1"},
      {"https://u:pw@hm.example/?password=pw", "https://u:******@hm.example/?password=******"},
      {"not a url at all", "not a url at all"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redactedUrl(c.url), c.shown) << c.url;
  }
}

TEST(HasPasswordTest, ReadsTheUserInformationAsRedactionDoes) {
  EXPECT_TRUE(hasPassword("https://u:p/w@hm.example/x"));
  EXPECT_TRUE(hasPassword("https://u:@hm.example/"));
  EXPECT_TRUE(hasPassword("https://u:p#w@hm.example/"));
  EXPECT_FALSE(hasPassword("https://u@hm.example/"));
  EXPECT_FALSE(hasPassword("https://hm.example/users/a@b"));
  EXPECT_FALSE(hasPassword("https://hm.example/x?password=p"));
}

TEST(StrippedUrlTest, DropsUserInformationAndEveryQueryValue) {
  EXPECT_EQ(strippedUrl("http://u:p/w@127.0.0.1:8080/x?a=1&b=2#f=3"),
            "http://127.0.0.1:8080/x?a=******&b=******#f=******");
  EXPECT_EQ(strippedUrl("https://user@hm.example/x"), "https://hm.example/x");
  EXPECT_EQ(strippedUrl("https://hm.example/x?flag"), "https://hm.example/x?flag");
}

}  // namespace
}  // namespace hn
