/*
 * Checks that stored secrets come out of a text as "******" in each spelling tried here. Each test
 * fills its own Secrets through add and compares the exact output of redact or redactPrefix, so
 * the text around a secret must survive byte for byte. The last test first runs its text through
 * shownBody, whose cut can leave only the start of a secret.
 */
#include "json/secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "json/mask.h"

namespace hn::json {
namespace {

TEST(SecretsTest, RedactsEverySpellingOfEverySecretItHolds) {
  Secrets secrets;
  secrets.add("pa ss/wö\"rd<1>");
  secrets.add("k+ey/with=");
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"raw", "pa ss/wö\"rd<1>"},
      {"as this tool escapes JSON", R"(pa ss/wö\"rd\u003c1\u003e)"},
      {"JSON kept ASCII", R"(pa ss/w\u00f6\"rd\u003c1\u003e)"},
      {"JSON with escaped slashes", R"(pa ss\/wö\"rd\u003c1\u003e)"},
      {"JSON escaping only what it must", R"(pa ss/wö\"rd<1>)"},
      {"the same kept ASCII", R"(pa ss/w\u00f6\"rd<1>)"},
      {"kept ASCII, upper-case hex", R"(pa ss/w\u00F6\"rd<1>)"},
      {"safe to embed in HTML", R"(pa ss/w\u00F6\u0022rd\u003C1\u003E)"},
      {"query value", "pa+ss%2Fw%C3%B6%22rd%3C1%3E"},
      {"path segment", "pa%20ss%2Fw%C3%B6%22rd%3C1%3E"},
      {"lower-case hex", "pa%20ss%2fw%c3%b6%22rd%3c1%3e"},
      {"another secret", "k+ey/with="},
      {"its percent-encoding", "k%2Bey%2Fwith%3D"},
      {"it safe to embed in HTML", R"(k\u002Bey/with=)"},
  };
  // Two occurrences in one text show that the scan goes on after a mask.
  for (const Case& c : cases) {
    EXPECT_EQ(secrets.redact("before " + c.text + " between " + c.text + " after"),
              "before ****** between ****** after")
        << c.what;
  }
}

TEST(SecretsTest, LeavesShortValuesAndOtherTextAlone) {
  Secrets secrets;
  secrets.add("abc");
  secrets.add("");
  // add returns before storing a value under its minimum length, so nothing matches here, not even
  // at the front of "abcd".
  EXPECT_EQ(secrets.redact("abc abcd"), "abc abcd");
  secrets.add("abcd");
  // Matching is by substring, not by word: "abcde" loses its first four bytes and keeps the "e".
  EXPECT_EQ(secrets.redact("abc abcd abcde"), "abc ****** ******e");
}

TEST(SecretsTest, ALongerSecretIsMaskedWholeWhenItHoldsAShorterOne) {
  Secrets secrets;
  secrets.add("token");
  secrets.add("my-token-value");
  // The scan reaches the "m" before the inner "token", so the longer secret goes as one match and
  // no "my-" stays behind.
  EXPECT_EQ(secrets.redact("my-token-value token"), "****** ******");
}

TEST(SecretsTest, APrefixNeverShowsPartOfASecretTheLimitCuts) {
  Secrets secrets;
  secrets.add("secret-value");
  // The secret starts at byte 4, so a limit of 6 falls inside it; the full mask is written all the
  // same.
  EXPECT_EQ(secrets.redactPrefix("abc secret-value def", 6), "abc ******");
  EXPECT_EQ(secrets.redactPrefix("abc secret-value def", 3), "abc");
  EXPECT_EQ(secrets.redactPrefix("abc secret-value def", 100), "abc ****** def");
}

// A body cut short for an error text may end inside a secret; what is left of it never shows.
TEST(SecretsTest, TheStartOfASecretThatABodyCutLeftIsMasked) {
  Secrets secrets;
  secrets.add("hunter2-secret-value");
  secrets.add("pa ss/word");
  const struct {
    std::size_t kept;  // bytes of the tail before the cut
    std::string tail;
  } cases[] = {
      {10, "hunter2-secret-value tail"}, {10, "pa%20ss%2Fword and more"}, {2, "hunter2-s"}};
  for (const auto& [kept, tail] : cases) {
    SCOPED_TRACE(tail);
    // This filling leaves "hunter2-se", "pa%20ss%2F" and "hu" before the cut; the second starts a
    // percent-encoded spelling, not the raw value.
    const std::string body(kShownBody - kept, 'x');
    const std::string shown = shownBody(body + tail);
    EXPECT_EQ(secrets.redact("error: " + shown + ", again"),
              "error: " + body + "******" + shown.substr(kShownBody) + ", again");
  }
  // A note that follows no part of a secret leaves the text alone.
  EXPECT_EQ(secrets.redact("x ... (12 more bytes)"), "x ... (12 more bytes)");
}

}  // namespace
}  // namespace hn::json
