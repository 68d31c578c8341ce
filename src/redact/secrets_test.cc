#include "redact/secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redact/mask.h"

namespace hn::redact {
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
  EXPECT_EQ(secrets.redact("abc abcd"), "abc abcd");
  secrets.add("abcd");
  EXPECT_EQ(secrets.redact("abc abcd abcde"), "abc ****** ******e");
}

TEST(SecretsTest, ALongerSecretIsMaskedWholeWhenItHoldsAShorterOne) {
  Secrets secrets;
  secrets.add("token");
  secrets.add("my-token-value");
  EXPECT_EQ(secrets.redact("my-token-value token"), "****** ******");
}

TEST(SecretsTest, APrefixNeverShowsPartOfASecretTheLimitCuts) {
  Secrets secrets;
  secrets.add("secret-value");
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
    const std::string body(kShownBody - kept, 'x');
    const std::string shown = shownBody(body + tail);
    EXPECT_EQ(secrets.redact("error: " + shown + ", again"),
              "error: " + body + "******" + shown.substr(kShownBody) + ", again");
  }
  // A note that follows no part of a secret leaves the text alone.
  EXPECT_EQ(secrets.redact("x ... (12 more bytes)"), "x ... (12 more bytes)");
}

// Peers that echo what they received, however many times they escape it again: each spelling
// is masked whole, and every byte around it is left as it was.
TEST(SecretsTest, MasksEchoesHoweverEscaped) {
  Secrets secrets;
  for (const char* value : {"Tr0ub4dor&3x", "p\"a\\s<s>&\x01/", "S3c/r3t !'()*~\xC3\xA9"}) {
    ASSERT_TRUE(secrets.remember(value).ok());
  }
  ASSERT_TRUE(secrets.rememberBasicCredential("admin", "p>?~ab").ok());     // YWRtaW46cD4/fmFi
  ASSERT_TRUE(secrets.rememberBasicCredential("admin", "s3cr3t?>~").ok());  // YWRtaW46czNjcjN0Pz5+
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg+/Zk\n"
      "-----END PRIVATE KEY-----\n";
  ASSERT_TRUE(secrets.remember(pem).ok());
  struct Case {
    const char* what;
    std::string before;
    std::string spelling;
    std::string after;
  };
  const std::string inString = R"({"error":"cannot parse {\"access-key\":\")";
  const std::string endString = R"(\"}"})";
  const Case cases[] = {
      {"as written", "x ", "Tr0ub4dor&3x", " y"},
      {"as this tool writes JSON", R"({"access-key":")", R"(Tr0ub4dor\u00263x)", R"("})"},
      {"a request echoed in a string", inString, R"(Tr0ub4dor\\u00263x)", endString},
      {"echoed twice", "", R"(Tr0ub4dor\\\\u00263x)", ""},
      {"echoed three times", "", R"(Tr0ub4dor\\\\\\\\u00263x)", ""},
      {"quote, backslash, HTML and control characters", R"(")",
       R"(p\"a\\s\u003cs\u003e\u0026\u0001/)", R"(")"},
      {"the same echoed", inString, R"(p\\\"a\\\\s\\u003cs\\u003e\\u0026\\u0001/)", endString},
      {"the same echoed three times", "",
       R"(p\\\\\\\\\\\\\\\"a\\\\\\\\\\\\\\\\s\\\\\\\\u003cs\\\\\\\\u003e\\\\\\\\u0026\\\\\\\\u0001/)",
       ""},
      {"upper-case hex, escaped slash", "", R"(p\"a\\s\u003Cs\u003E\u0026\u0001\/)", ""},
      {"every character escaped", "",
       R"(\u0054\u0072\u0030\u0075\u0062\u0034\u0064\u006F\u0072\u0026\u0033\u0078)", ""},
      {"Basic credential", "Authorization: Basic ", "YWRtaW46cD4/fmFi", "\r\n"},
      {"Basic credential, escaped slash", R"({"authorization":"Basic )", R"(YWRtaW46cD4\/fmFi)",
       R"("})"},
      {"Basic credential, percent-encoded", "?h=Basic+", "YWRtaW46czNjcjN0Pz5%2B", "&x=1"},
      {"Basic credential with its plus", "Basic ", "YWRtaW46czNjcjN0Pz5+", ""},
      {"query value, space as plus", "?k=", "S3c%2Fr3t+%21%27%28%29%2A~%C3%A9", "&n=1"},
      {"URI component, !'()* raw", "?k=", "S3c%2Fr3t%20!'()*~%C3%A9", "&n=1"},
      {"path with / raw", "/keys/", "S3c/r3t%20%21%27%28%29%2A~%C3%A9", "/x"},
      {"form encoding, * raw, ~ encoded", "k=", "S3c%2Fr3t+%21%27%28%29*%7E%C3%A9", ""},
      {"lower-case hex", "k=", "S3c%2fr3t%20%21%27%28%29%2a~%c3%a9", ""},
      {"percent inside JSON inside an echoed string", inString + R"(https:\/\/h\/x?k=)",
       "S3c%2Fr3t+%21%27%28%29%2A~%C3%A9", endString},
      {"JSON inside a query value", "?q=%7B%22k%22%3A%22", "Tr0ub4dor%5Cu00263x", "%22%7D"},
      {"double percent-encoding", "?next=%2Fa%3Fk%3D",
       "S3c%252Fr3t%2520%2521%2527%2528%2529%252A~%25C3%25A9", ""},
      {"the TLS key in a reply", R"({"tls_key":")",
       R"(-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg+\/Zk\n-----END PRIVATE KEY-----\n)",
       R"("})"},
      {"the TLS key echoed", inString,
       R"(-----BEGIN PRIVATE KEY-----\\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg+/Zk\\n-----END PRIVATE KEY-----\\n)",
       endString},
  };
  for (const Case& c : cases) {
    const std::string text = c.before + c.spelling + c.after;
    EXPECT_EQ(secrets.redact(text), c.before + "******" + c.after) << c.what << ": " << text;
  }
  // All of them in one long text, near each other and far apart.
  std::string text;
  std::string shown;
  std::size_t gap = 0;
  for (const Case& c : cases) {
    const std::string filler = std::string(gap, '.') + " ";
    text += filler + c.before + c.spelling + c.after;
    shown += filler + c.before + "******" + c.after;
    gap = (gap * 7 + 1) % 3001;
  }
  EXPECT_EQ(secrets.redact(text), shown);
}

// A mask covers whole escapes and whole characters: a match found in a decoded form takes the
// escapes it was decoded from, and one that begins or ends inside a character takes all of it.
TEST(SecretsTest, MasksWholeEscapesAndWholeCharacters) {
  Secrets secrets;
  ASSERT_TRUE(secrets.remember("3xYz").ok());
  ASSERT_TRUE(secrets.remember("p\xC3\xA4ssw\xC3\xB6rd").ok());  // pässwörd
  secrets.add(std::string(Secrets::kMaxLength - 1, 'k') + "\xE2\x82\xAC" + "tail-of-it");
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {R"(a\u00263xYz)", R"(a\u0026******)"},
      {R"(a\u0033xYz)", "a******"},
      {R"(\\u0033xYz)", "******"},
      {"\xC3\xA9p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC", "\xC3\xA9******\xE2\x82\xAC"},
      {R"(\u00e9p\u00E4ssw\u00f6rd\u20ac)", R"(\u00e9******\u20ac)"},
      {"\xC3\xA9p%C3%A4ssw%c3%b6rd\xE2\x82\xAC", "\xC3\xA9******\xE2\x82\xAC"},
      // A value kept in pieces that the piece boundary splits inside the euro sign.
      {"<" + std::string(Secrets::kMaxLength - 1, 'k') + "\xE2\x82\xAC" + "tail-of-it>",
       "<******>"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets.redact(c.text), c.shown) << c.text;
}

// The engine masks whatever outside text holds: a password that is a common word is masked
// inside a longer word too. Keeping the tool's own words out is the caller's part.
TEST(SecretsTest, MasksAWordInsideAnotherInOutsideText) {
  Secrets secrets;
  ASSERT_TRUE(secrets.remember("admin").ok());
  EXPECT_EQ(secrets.redact("role hm-admins exists"), "role hm-******s exists");
}

TEST(SecretsTest, RefusesValuesLongerThanTheBound) {
  Secrets secrets;
  const std::string longest(Secrets::kMaxLength, 'a');
  ASSERT_TRUE(secrets.remember(longest).ok());
  const auto refused = secrets.remember(longest + "b");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().length, Secrets::kMaxLength + 1);
  const auto credential = secrets.rememberBasicCredential("u", std::string(50'000, 'p'));
  ASSERT_FALSE(credential.ok());
  EXPECT_EQ(credential.error().length, (50'002 + 2) / 3 * 4);
  EXPECT_EQ(secrets.redact("<" + longest + ">"), "<******>");
}

TEST(SecretsTest, ACutNeverSplitsAMaskOrACharacter) {
  Secrets secrets;
  ASSERT_TRUE(secrets.remember("hunter2-secret").ok());
  const std::string text = "abc hunter2\\u002dsecret def \xE2\x82\xAC end";
  const struct {
    std::size_t limit;
    std::string shown;
    std::size_t shownLength;
  } cases[] = {
      {3, "abc", 3},
      {8, "abc ******", 23},
      {23, "abc ******", 23},
      {29, "abc ****** def ", 28},  // inside the euro sign
      {30, "abc ****** def ", 28},
      {31, "abc ****** def \xE2\x82\xAC", 31},
      {100, "abc ****** def \xE2\x82\xAC end", text.size()},
  };
  for (const auto& c : cases) {
    const Redacted cut = secrets.redactCut(text, c.limit);
    EXPECT_EQ(cut.text, c.shown) << c.limit;
    EXPECT_EQ(cut.shownLength, c.shownLength) << c.limit;
  }  // Stray continuation bytes: the cut moves back into the mask, and so shows all of it.
  const Redacted stray = secrets.redactCut("x hunter2-secret\xA7\xA7\xA7\xA7\xA7 y", 20);
  EXPECT_EQ(stray.text, "x ******");
  EXPECT_EQ(stray.shownLength, 19U);
}

// An error text shows the first MiB of a body: redacted whole first, so that a secret the cut
// goes through is masked whole and the note counts what follows it.
TEST(SecretsTest, ABodyIsRedactedWholeThenCut) {
  Secrets secrets;
  ASSERT_TRUE(secrets.remember("hunter2-secret-value").ok());
  const std::string head(kShownBody - 10, 'x');
  const std::string body = head + R"(hunter2-secret\u002dvalue","token":"t"})";
  EXPECT_EQ(shownBody(body, secrets), head + "****** ... (14 more bytes)");
  EXPECT_EQ(shownBody(R"({"token":"t","x":"hunter2-secret-value"})", secrets),
            R"({"token":"******","x":"******"})");
}

}  // namespace
}  // namespace hn::redact
