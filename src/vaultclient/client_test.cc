#include "vaultclient/client.h"

#include <gtest/gtest.h>

namespace hn::vault {
namespace {

TEST(HeaderSelectionTest, PrefersJsonElseFirstOrAll) {
  EXPECT_EQ(selectHeaderContentType({}), "");
  EXPECT_EQ(selectHeaderContentType({"text/plain", "Application/JSON"}), "application/json");
  EXPECT_EQ(selectHeaderContentType({"text/plain", "text/csv"}), "text/plain");
  EXPECT_EQ(selectHeaderAccept({}), "");
  EXPECT_EQ(selectHeaderAccept({"text/plain", "APPLICATION/json"}), "application/json");
  EXPECT_EQ(selectHeaderAccept({"text/plain", "text/csv"}), "text/plain,text/csv");
}

class BuildRequestTest : public ::testing::Test {
 protected:
  Result<HttpRequest> build(std::string_view url, const QueryParams& query = {}) {
    cfg.HTTPClient = &http;
    auto client = NewAPIClient(cfg);
    return client->buildRequest({}, url, "POST", std::string("{}\n"),
                                {{"content-type", "application/json"}, {"ACCEPT", "x"}}, query);
  }
  Configuration cfg;
  HttpClient http;
};

TEST_F(BuildRequestTest, KeepsTheUrlAndSendsOnlyTheOperationsHeaders) {
  const Result<HttpRequest> request = build("https://vault.invalid:8443/base//auth");
  ASSERT_TRUE(request) << request.error().text;
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://vault.invalid:8443/base//auth");
  EXPECT_EQ(request->body, "{}\n");
  EXPECT_FALSE(request->closeConnection);
  const HeaderList expected = {{"Accept", "x"}, {"Content-Type", "application/json"}};
  EXPECT_EQ(request->headers, expected);
}

TEST_F(BuildRequestTest, ReplacesHostAndSchemeAndSortsTheQuery) {
  cfg.Host = "other.invalid:1";
  cfg.Scheme = "http";
  cfg.UserAgent = "agent";
  cfg.DefaultHeader = {{"x-trace-ID", "7"}};
  const Result<HttpRequest> request =
      build("https://user@vault.invalid/p%20q?b=2&a=x+y&a=%2F&bad=%zz;x&c#frag", {{"b", {"1 &"}}});
  ASSERT_TRUE(request) << request.error().text;
  EXPECT_EQ(request->url, "http://user@other.invalid:1/p%20q?a=x+y&a=%2F&b=2&b=1+%26&c=#frag");
  const HeaderList expected = {{"Accept", "x"},
                               {"Content-Type", "application/json"},
                               {"User-Agent", "agent"},
                               {"X-Trace-Id", "7"}};
  EXPECT_EQ(request->headers, expected);
}

TEST_F(BuildRequestTest, RejectsUrlsThatDoNotParse) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"://vault.invalid/auth", "parse \"://vault.invalid/auth\": missing protocol scheme"},
      {"127.0.0.1:8443/auth",
       "parse \"127.0.0.1:8443/auth\": first path segment in URL cannot contain colon"},
      {"https://vault.invalid:port/auth",
       "parse \"https://vault.invalid:port/auth\": invalid port \":port\" after host"},
      {"https://vault.invalid/a%2",
       "parse \"https://vault.invalid/a%2\": invalid URL escape \"%2\""},
      {"https://vault.invalid/\n",
       "parse \"https://vault.invalid/\\n\": invalid control character in URL"},
      // The URL is shown without its secrets, and no piece of a password as the cause.
      {"https://admin:s3/cret@vault.invalid:port/auth",
       "parse \"https://admin:******@vault.invalid:port/auth\": invalid port after host"},
      {"https://admin:1/%zz@vault.invalid/auth",
       "parse \"https://admin:******@vault.invalid/auth\": invalid URL escape"},
      {"https://vault.invalid/a%2?access-key=k3y&x=1",
       "parse \"https://vault.invalid/a%2?access-key=******&x=1\": invalid URL escape \"%2\""},
  };
  for (const auto& c : cases) {
    const Result<HttpRequest> request = build(c.url);
    ASSERT_FALSE(request) << c.url;
    EXPECT_EQ(request.error().text, c.error);
  }
}

}  // namespace
}  // namespace hn::vault
