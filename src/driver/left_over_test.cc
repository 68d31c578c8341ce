// A word left over after the options ends the run before anything is read, asked or sent: the
// options after it would otherwise be dropped silently (a -check among them).
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/resolve_options.h"

namespace hn {
namespace {

struct LeftOverCase {
  std::vector<std::string> args;  // after the five mandatory options
  int status;
  std::string err;
};

std::string usage(const std::string& line) {
  return line + "\nrun 'hnctl -h' for usage\n";
}

TEST(ResolveOptions, LeftOverArgumentsEndTheRun) {
  const std::vector<LeftOverCase> cases = {
      {{"-json", "-verbose", "true", "-check"},
       2,
       usage(R"(unexpected argument "true": -verbose takes no separate value )"
             "(write -verbose=true)")},
      {{"-check", "False"},
       2,
       usage(R"(unexpected argument "False": -check takes no separate value )"
             "(write -check=False)")},
      {{"-check", "yes"}, 2, usage(R"(unexpected argument "yes": -check takes no separate value)")},
      {{"-verbose=true", "true"},
       2,
       usage(R"(unexpected argument "true": hnctl takes options only, and reads none after it)")},
      {{"-hm-rotate-key=false", "extra", "-check"},
       2,
       usage(R"(unexpected argument "extra": hnctl takes options only, and reads none after it)")},
      {{"--", "-check"},
       2,
       usage(R"(unexpected argument "-check": hnctl takes options only, and reads none after it)")},
      {{"-"},
       2,
       usage(R"(unexpected argument "-": hnctl takes options only, and reads none after it)")},
      // Checked before a secret file is read.
      {{"-hm-pass-file", "/nonexistent", "stray"},
       2,
       usage(R"(unexpected argument "stray": hnctl takes options only, and reads none after it)")},
      {{"-check", "--"}, 0, ""},
  };
  for (const LeftOverCase& c : cases) {
    std::vector<std::string> args = {
        "hnctl", "-hm-user-name",         "u", "-hm-url", "https://hm", "-qvn-admin-access-id",
        "id",    "-qvn-admin-access-key", "k"};
    const bool passFile = std::find(c.args.begin(), c.args.end(), "-hm-pass-file") != c.args.end();
    if (!passFile) args.insert(args.end(), {"-hm-pass", "p"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto resolved = resolveOptions(args, SecretInput::none());
    if (c.status == 0) {
      EXPECT_TRUE(resolved.ok());
      continue;
    }
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().exitStatus, c.status);
    EXPECT_EQ(resolved.error().errorText, c.err);
    EXPECT_EQ(resolved.error().line, "");
    EXPECT_EQ(resolved.error().usageKind, "unexpected-argument");
  }
}

// A missing mandatory option is still named first, as before any left-over was refused; the
// hints name every missing option, and the options the stray word kept from being read.
TEST(ResolveOptions, MissingOptionComesBeforeTheLeftOver) {
  const auto resolved = resolveOptions(
      {"hnctl", "-hm-user-name", "u", "stray", "-hm-pass", "pw", "-hm-url=h"}, SecretInput::none());
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error().exitStatus, 2);
  EXPECT_EQ(resolved.error().line, "missing hm-pass");
  EXPECT_EQ(resolved.error().errorText, "");
  EXPECT_EQ(resolved.error().usageKind, "missing-option");
  std::vector<std::string> hints;
  for (const ComposedText& hint : resolved.error().hints) hints.push_back(hint.str());
  EXPECT_EQ(hints, (std::vector<std::string>{
                       "required but not given: -hm-pass (or -hm-pass-file), -hm-url, "
                       "-qvn-admin-access-id, -qvn-admin-access-key (or "
                       "-qvn-admin-access-key-file)",
                       R"("stray" ended the options; these options after it were not read: )"
                       "-hm-pass -hm-url"}));
}

}  // namespace
}  // namespace hn
