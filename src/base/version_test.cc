#include "base/version.h"

#include <gtest/gtest.h>

#include <regex>

namespace hn {
namespace {

TEST(VersionText, NamesTheProjectVersionAndTheCommit) {
  const std::string text = versionText();
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(R"(hnctl [0-9]+\.[0-9]+\.[0-9]+ \(commit ([0-9a-f]{7,64}(-dirty)?|unknown)\))")))
      << text;
  // The build's project version, not one left over from an earlier configuration.
  EXPECT_EQ(text.rfind("hnctl " HN_PROJECT_VERSION " (commit ", 0), 0U) << text;
  EXPECT_EQ(text, "hnctl " + std::string(projectVersion()) + " (commit " +
                      std::string(buildCommit()) + ")");
}

}  // namespace
}  // namespace hn
