#include "vaultclient/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace hn::vault {
namespace {

TEST(ContentTypeCheck, RecognisesTheTypesAnywhereInTheValue) {
  struct Case {
    std::string type;
    bool json;
    bool xml;
  };
  const Case cases[] = {
      {"application/json", true, false},
      {"APPLICATION/JSON; charset=utf-8", true, false},
      {"text/json", true, false},
      {"application/vnd.vault.v2+json", true, false},
      {"application/vnd.a+json;x=1", true, false},
      {"application/vnd.+json", false, false},     // the vendor name must not be empty
      {"application/vnd.a;b+json", false, false},  // nor cross a parameter
      {"application/problem+json", false, false},
      {"x-application/jsonish", true, false},  // a search, not a whole match
      {"application/xml", false, true},
      {"Text/XML; charset=utf-8", false, true},
      {"application/atom+xml", false, false},
      {"", false, false},
      {"text/plain", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonCheck().matches(c.type), c.json) << c.type;
    EXPECT_EQ(xmlCheck().matches(c.type), c.xml) << c.type;
  }
}

TEST(ContentTypeCheck, LongHostileValuesAreCheap) {
  const std::string vendor = "application/vnd." + std::string(1 << 20, 'a');
  EXPECT_FALSE(jsonCheck().matches(vendor));
  EXPECT_TRUE(jsonCheck().matches(vendor + "+json"));
  std::string repeated;
  for (int i = 0; i < 50'000; ++i) repeated += "application/vnd.";
  EXPECT_FALSE(jsonCheck().matches(repeated));
}

}  // namespace
}  // namespace hn::vault
