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

TEST(ParseUrlTest, TakesUrlsAndReferencesApartAsWritten) {
  const struct {
    const char* url;
    const char* scheme;
    const char* userinfo;
    const char* host;
    const char* path;
    const char* query;
    const char* hostname;
    const char* port;
  } cases[] = {
      {"https://u:p@HM.example:8443/a/b?x=1#f", "https", "u:p@", "HM.example:8443", "/a/b", "x=1",
       "HM.example", "8443"},
      {"https://[::1]:443/", "https", "", "[::1]:443", "/", "", "::1", "443"},
      {"http://hm.example", "http", "", "hm.example", "", "", "hm.example", ""},
      // Without a scheme, a reference: no request can go there.
      {"hm.example/api", "", "", "", "hm.example/api", "", "", ""},
      // "host:8443" reads as the scheme "host".
      {"hm.example:8443/api", "hm.example", "", "", "8443/api", "", "", ""},
      {"mailto:admin@hm.example", "mailto", "", "", "admin@hm.example", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = parseUrl(c.url);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->userinfo, c.userinfo);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->rawQuery, c.query);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->text(), c.url);
  }
}

TEST(ParseUrlTest, NamesWhatDoesNotParseWithoutShowingAPassword) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"::x", "parse \"::x\": missing protocol scheme"},
      {"127.0.0.1:8443/x", "parse \"127.0.0.1:8443/x\": first path segment in URL cannot contain colon"},
      {"https://h:port/", "parse \"https://h:port/\": invalid port \":port\" after host"},
      {"https://[::1/", "parse \"https://[::1/\": missing ']' in host"},
      {"https://h/%zz", "parse \"https://h/%zz\": invalid URL escape \"%zz\""},
      {"https://h/\t", "parse \"https://h/\\t\": invalid control character in URL"},
      // A "/" in a password ends the authority: the "port" is a piece of the password.
      {"https://admin:p/w@h/", "parse \"https://admin:******@h/\": invalid port after host"},
  };
  for (const auto& c : cases) {
    const auto url = parseUrl(c.url);
    ASSERT_FALSE(url) << c.url;
    EXPECT_EQ(url.error().text, c.error);
  }
}

TEST(ResolveReferenceTest, ResolvesLocationsAsRfc3986Does) {
  const std::string base = "https://hm.example:8443/a/b/c?q=1";
  const struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"d", "https://hm.example:8443/a/b/d"},
      {"../d?x=2#f", "https://hm.example:8443/a/d?x=2"},
      {"/d/./e/../f", "https://hm.example:8443/d/f"},
      {"?y=3", "https://hm.example:8443/a/b/c?y=3"},
      {"", "https://hm.example:8443/a/b/c"},
      {"//other.example/x", "https://other.example/x"},
      {"http://plain.example/", "http://plain.example/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveReference(base, c.reference), c.resolved) << c.reference;
  }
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
      // Typed without its scheme, as -hm-url may be.
      {"admin:pw@hm.example/api", "admin:******@hm.example/api"},
      {"hm.example:8443/users/a@b", "hm.example:******@b"},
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
