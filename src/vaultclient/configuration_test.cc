#include "vaultclient/configuration.h"

#include <gtest/gtest.h>

namespace hn::vault {
namespace {

ServerConfigurations portServers() {
  ServerConfiguration server;
  server.URL = "https://{host}:{port}/v{version}/{undeclared}";
  server.Variables["host"] = ServerVariable{"", "vault.invalid", {}};
  server.Variables["port"] = ServerVariable{"", "443", {"443", "8443"}};
  return ServerConfigurations{server};
}

TEST(ServerConfigurationsTest, ResolvesIndexAndVariables) {
  struct Case {
    int index;
    std::map<std::string, std::string> variables;
    std::string expected;  // the URL, or the error text
    bool ok;
  };
  const Case cases[] = {
      {0, {}, "https://vault.invalid:443/v{version}/{undeclared}", true},
      {0,
       {{"port", "8443"}, {"host", "h"}, {"other", "x"}},
       "https://h:8443/v{version}/{undeclared}",
       true},
      {0,
       {{"port", "9"}},
       "The variable port in the server URL has invalid value 9. Must be [443 8443]",
       false},
      {1, {}, "Index 1 out of range 0", false},
      {-1, {}, "Index -1 out of range 0", false},
  };
  const ServerConfigurations servers = portServers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Result<std::string> url = servers.URL(c.index, &c.variables);
    ASSERT_EQ(url.ok(), c.ok);
    EXPECT_EQ(c.ok ? *url : url.error().text.str(), c.expected);
  }
  EXPECT_EQ(ServerConfigurations{}.URL(0, nullptr).error().text, "Index 0 out of range -1");
}

TEST(ServerConfigurationsTest, OperationServersOverrideServers) {
  Configuration cfg;
  cfg.Servers = {ServerConfiguration{"https://all.invalid/", "", {}}};
  cfg.OperationServers["V2ApiService.Auth"] = {ServerConfiguration{"https://auth.invalid", "", {}}};
  EXPECT_EQ(*cfg.ServerURLWithContext({}, "V2ApiService.Auth"), "https://auth.invalid");
  EXPECT_EQ(*cfg.ServerURLWithContext({}, "V2ApiService.CreateRole"), "https://all.invalid/");
  cfg.OperationServers["V2ApiService.Auth"].clear();
  EXPECT_EQ(cfg.ServerURLWithContext({}, "V2ApiService.Auth").error().text,
            "Index 0 out of range -1");
}

}  // namespace
}  // namespace hn::vault
