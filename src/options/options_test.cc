/*
 * Exercises the parser, its messages and the checks that read its result, mostly through tables of
 * argument lists. commandLine puts a program path in front of each list, then parseOptions or
 * parseCommandLine reads it, and values, spans or texts are compared with the expected ones. Error
 * texts are compared down to the usage text, so a changed row of the option table or a changed
 * default shows up against kUsage. Most loops trace the case at hand, so that a failure names its
 * arguments or label.
 */
#include "options/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hn {
namespace {

// A path with backslashes and an extension, which the usage text has to repeat unchanged, neither
// escaped nor cut to the file name.
constexpr char kProgram[] = "C:\\Tools\\hnctl.exe";

// The expected text byte for byte: names in sorted order, " string" only after options that take a
// value, and a default only where it is not empty. It is written out by hand, so a change to the
// option table or to a default in Options has to be made here too.
constexpr char kUsage[] =
    "Usage of C:\\Tools\\hnctl.exe:\n"
    "  -check\n"
    "    \tread-only preflight: sign in, report what a run would do and what would stop it, "
    "change nothing\n"
    "  -hm-group string\n"
    "    \tlimit Gateway admins to group (default \"admin\")\n"
    "  -hm-pass string\n"
    "    \tthe Harnwell password\n"
    "  -hm-pass-file string\n"
    "    \tread the Harnwell password from this file's first line (\"-\" for standard input)\n"
    "  -hm-rotate-key string\n"
    "    \twith rotate Auth Key (default \"true\")\n"
    "  -hm-url string\n"
    "    \tthe Harnwell url\n"
    "  -hm-user-name string\n"
    "    \tthe Harnwell user name\n"
    "  -json\n"
    "    \tprint one JSON event per line on standard output instead of the step lines\n"
    "  -qvn-admin-access-id string\n"
    "    \tthe Quorvane admin access id\n"
    "  -qvn-admin-access-key string\n"
    "    \tthe Quorvane admin access key\n"
    "  -qvn-admin-access-key-file string\n"
    "    \tread the Quorvane admin access key from this file's first line (\"-\" for standard "
    "input)\n"
    "  -qvn-am-name string\n"
    "    \tthe auth method name (default \"SSO\")\n"
    "  -qvn-key-name string\n"
    "    \tthe Quorvane default encryption key name\n"
    "  -qvn-role-name string\n"
    "    \tthe role name (default \"SSO\")\n"
    "  -verbose\n"
    "    \ttrace every HTTP exchange on standard error\n"
    "  -version\n"
    "    \tprint the version and exit\n";

// The program path takes index 0, so the first option of a case is argument 1, which is how the
// expected spans below count. The list is taken by value, so the case itself stays unchanged.
std::vector<std::string> commandLine(std::vector<std::string> options) {
  options.insert(options.begin(), kProgram);
  return options;
}

// One comparison covers the sorting, the layout and the defaults at once.
TEST(UsageText, ListsEveryOptionSortedWithNonEmptyDefaults) {
  EXPECT_EQ(usageText(kProgram), kUsage);
}

// `expect` changes a fresh Options, so every field it leaves alone is checked to have kept its
// default.
struct AcceptedCase {
  std::string label;
  std::vector<std::string> args;
  std::function<void(Options&)> expect;  // applied to the defaults
};

// parseOptions drops the left-over words, so the cases with a stray word succeed here; they show
// that the options after it were not read.
TEST(ParseOptions, AcceptedCommandLines) {
  const std::vector<AcceptedCase> cases = {
      {"nothing given keeps the defaults", {}, [](Options&) {}},
      {"one or two dashes, joined or separate values",
       {"-hm-user-name", "bob", "--hm-pass=pw", "--hm-url", "https://hm/", "-qvn-key-name=k"},
       [](Options& o) {
         // The four options cover the four spellings: one dash or two, each with a joined and with
         // a separate value.
         o.hmUserName = "bob", o.hmPass = "pw", o.hmUrl = "https://hm/", o.qvnKeyName = "k";
       }},
      {"every option can be set",
       {"-qvn-admin-access-id=id", "-qvn-admin-access-key=key", "-qvn-am-name=am",
        "-qvn-role-name=role", "-hm-group=g", "-hm-rotate-key=false"},
       [](Options& o) {
         // The text options not set here are set in the case before and in the one for the secret
         // files.
         o.qvnAdminAccessId = "id", o.qvnAdminAccessKey = "key", o.qvnAmName = "am",
         o.qvnRoleName = "role", o.hmGroup = "g", o.hmRotateKey = "false";
       }},
      {"the next argument is the value whatever it looks like",
       {"-hm-user-name", "-hm-pass", "-hm-url", "--", "-hm-group", "-h"},
       [](Options& o) { o.hmUserName = "-hm-pass", o.hmUrl = "--", o.hmGroup = "-h"; }},
      {"only the first '=' separates name and value",
       {"-hm-pass==a=b", "-hm-url=https://hm/?x=1"},
       [](Options& o) { o.hmPass = "=a=b", o.hmUrl = "https://hm/?x=1"; }},
      {"an explicitly empty value replaces a default",
       {"-qvn-am-name=", "--hm-group="},
       [](Options& o) { o.qvnAmName = "", o.hmGroup = ""; }},
      {"an empty next argument is a value", {"-hm-group", ""}, [](Options& o) { o.hmGroup = ""; }},
      {"the last value wins",
       {"-hm-url=a", "--hm-url", "b", "-hm-url=c"},
       [](Options& o) { o.hmUrl = "c"; }},
      {"values are kept as typed",
       {"-hm-user-name=  Bob  ", "-hm-rotate-key=TRUE"},
       [](Options& o) { o.hmUserName = "  Bob  ", o.hmRotateKey = "TRUE"; }},
      {"a positional argument stops reading", {"run", "-hm-url=u"}, [](Options&) {}},
      {"a positional argument after a value stops reading, even before an unknown option",
       {"-hm-url", "u", "rest", "-bogus"},
       [](Options& o) { o.hmUrl = "u"; }},
      {"a lone dash stops reading",
       {"-hm-pass=p", "-", "-hm-url=u"},
       [](Options& o) { o.hmPass = "p"; }},
      {"an empty argument stops reading", {"", "-bogus"}, [](Options&) {}},
      {"a double dash is consumed and stops reading",
       {"-hm-pass=p", "--", "-bogus", "---"},
       [](Options& o) { o.hmPass = "p"; }},
      {"boolean options alone or with one of the boolean spellings",
       {"-check", "--json=true", "-verbose=T", "-version=0"},
       [](Options& o) { o.check = true, o.json = true, o.verbose = true, o.version = false; }},
      {"a boolean option never takes the next argument as its value",
       {"-json", "false", "-check"},
       [](Options& o) { o.json = true; }},
      {"the last boolean value wins",
       {"-verbose", "-verbose=False", "-check=f", "-check=1"},
       [](Options& o) { o.check = true; }},
      {"the secret files are text options",
       {"-hm-pass-file", "-", "--qvn-admin-access-key-file=/run/key"},
       [](Options& o) { o.hmPassFile = "-", o.qvnAdminAccessKeyFile = "/run/key"; }},
  };
  // A refused case ends the whole test, because the comparison after it needs a value to
  // dereference.
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parsed = parseOptions(commandLine(c.args));
    ASSERT_TRUE(parsed.ok()) << parsed.error().errorText;
    Options expected;
    c.expect(expected);
    EXPECT_EQ(*parsed, expected);
  }
}

// The status and the whole error text are expected; for a help request no line comes before the
// usage text.
struct StopCase {
  std::vector<std::string> args;
  int exitStatus;
  std::string firstLine;  // empty: the usage text alone
};

// Whichever comes first decides: "--h -bogus" is a help request with status 0, while "-bogus -h"
// is an error with status 2. Messages about a known or unknown name show one dash and no "=VALUE",
// so "--bogus=secret" is reported as "-bogus"; a syntax error repeats the argument as typed.
TEST(ParseOptions, StopsWithStatusAndStandardErrorBytes) {
  const std::vector<StopCase> cases = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-help=yes"}, 0, ""},
      {{"--h", "-bogus"}, 0, ""},
      {{"-hm-url=u", "-h", "rest"}, 0, ""},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"--bogus=secret"}, 2, "flag provided but not defined: -bogus"},
      {{"-HM-URL=u"}, 2, "flag provided but not defined: -HM-URL"},
      {{"-bogus", "-h"}, 2, "flag provided but not defined: -bogus"},
      {{"-hm-url"}, 2, "flag needs an argument: -hm-url"},
      {{"-hm-user-name", "bob", "--hm-pass"}, 2, "flag needs an argument: -hm-pass"},
      {{"---hm-url=u"}, 2, "bad flag syntax: ---hm-url=u"},
      {{"---"}, 2, "bad flag syntax: ---"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"--=x"}, 2, "bad flag syntax: --=x"},
      {{"-hm-url=u", "-="}, 2, "bad flag syntax: -="},
      {{"-check=yes"}, 2, "invalid boolean value \"yes\" for -check: parse error"},
      {{"--verbose="}, 2, "invalid boolean value \"\" for -verbose: parse error"},
      {{"-json=tRUE", "-h"}, 2, "invalid boolean value \"tRUE\" for -json: parse error"},
      {{"-version=\"1\""}, 2, "invalid boolean value \"\\\"1\\\"\" for -version: parse error"},
      {{"-hm-pass-file"}, 2, "flag needs an argument: -hm-pass-file"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parseOptions(commandLine(c.args));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().exitStatus, c.exitStatus);
    // Every case started with kProgram, so the same usage text ends each expected error.
    const std::string expected = c.firstLine.empty() ? kUsage : c.firstLine + "\n" + kUsage;
    EXPECT_EQ(parsed.error().errorText, expected);
  }
}

// The usage errors' parts that come after the specified lines: the kind that -json reports, the
// "did you mean" of an unknown option, and whether -json was asked for anywhere.
TEST(ParseOptions, UsageErrorsNameTheirKindAndTheNearestOption) {
  // An empty `hint` means that no option was near enough to suggest.
  struct Case {
    std::vector<std::string> args;
    std::string kind;
    std::string hint;
    bool json;
  };
  // The suggestions rest on the rule of one edit in three characters. "jsno" is one swap from
  // "json": 1 * 3 <= 4 holds, whereas two substitutions would give 6 and no suggestion. "hm-user"
  // lacks five characters of "hm-user-name", and 15 > 12. The argument of about a million letters
  // is ruled out by length alone; without that, the distance table would get a row for each
  // letter. In the -json cases, a plain "json" and "-json=false" after the error do not ask for
  // JSON.
  const std::vector<Case> cases = {
      {{"-hm-pas", "pw"}, "unknown-option", "did you mean -hm-pass?", false},
      {{"--HM-URL=u"}, "unknown-option", "did you mean -hm-url?", false},
      {{"-hmurl=u"}, "unknown-option", "did you mean -hm-url?", false},
      {{"-jsno"}, "unknown-option", "did you mean -json?", false},
      {{"-qvn-admin-acess-key-file=f"},
       "unknown-option",
       "did you mean -qvn-admin-access-key-file?",
       false},
      {{"-hm-pass-fle", "f"}, "unknown-option", "did you mean -hm-pass-file?", false},
      // Too far from every option to be a slip.
      {{"-bogus"}, "unknown-option", "", false},
      {{"-hm-user"}, "unknown-option", "", false},
      {{"-x"}, "unknown-option", "", false},
      {{"-" + std::string(1 << 20, 'h')}, "unknown-option", "", false},
      // -json read before the error, or spelled as the switch after it.
      {{"-json", "-bogus"}, "unknown-option", "", true},
      {{"-hm-pas", "x", "-json"}, "unknown-option", "did you mean -hm-pass?", true},
      {{"-bogus", "--json=1"}, "unknown-option", "", true},
      {{"-bogus", "json", "-json=false"}, "unknown-option", "", false},
      {{"-json=false", "-bogus"}, "unknown-option", "", false},
      {{"-json", "-hm-url"}, "missing-value", "", true},
      {{"---json"}, "bad-syntax", "", false},
      {{"-check=yes", "-json"}, "invalid-value", "", true},
  };
  // Calls parseCommandLine directly, since these parts of the stop come from it.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parseCommandLine(commandLine(c.args));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, c.kind);
    EXPECT_EQ(parsed.error().hint, c.hint);
    EXPECT_EQ(parsed.error().json, c.json);
    // The hint and the kind are kept out of the error text, which stays the line and the usage
    // text.
    EXPECT_EQ(parsed.error().errorText, parsed.error().line + "\n" + kUsage);
  }
}

// A relative path is shown as given too. Only the beginning is compared, up to "-check", the first
// option in sorted order.
TEST(ParseOptions, UsageNamesTheProgramPathAsStarted) {
  const auto parsed = parseOptions({"./bin/hnctl", "-nope"});
  ASSERT_FALSE(parsed.ok());
  EXPECT_TRUE(parsed.error().errorText.starts_with(
      "flag provided but not defined: -nope\nUsage of ./bin/hnctl:\n  -check\n"))
      << parsed.error().errorText;
}

// Calls the parser without commandLine, so that there is not even a program path: args[0] must not
// be read.
TEST(ParseOptions, EmptyArgumentVectorGivesDefaults) {
  const auto parsed = parseOptions({});
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, Options{});
}

// Each span is argument index, byte offset and length. In the first case "pw" is argument 2 from
// offset 0, and "key" starts at 23, after two dashes, 20 characters of name and the '='. A value
// that only looks like a secret option gives no span, nor does an empty secret, a file path or
// anything after a stray word.
TEST(ParseCommandLine, LocatesEverySecretValueInTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::vector<ArgumentSpan> spans;
  };
  const std::vector<Case> cases = {
      {{"-hm-pass", "pw", "--qvn-admin-access-key=key"}, {{2, 0, 2}, {3, 23, 3}}},
      {{"-hm-pass=a=b", "-hm-user-name=u", "--hm-pass", "c"}, {{1, 9, 3}, {4, 0, 1}}},
      {{"-qvn-admin-access-key", "-hm-pass"}, {{2, 0, 8}}},
      {{"-hm-user-name", "-hm-pass", "-hm-url=-hm-pass=x"}, {}},
      {{"-hm-pass=", "-qvn-admin-access-key", ""}, {}},
      {{"-hm-pass-file=pw", "-qvn-admin-access-key-file", "key"}, {}},
      {{"-hm-pass=a", "rest", "-hm-pass=b"}, {{1, 9, 1}}},
      // The password in the URL's user information, with or without a scheme.
      {{"-hm-url", "https://u:p%40ss@h", "-hm-pass", "pw"}, {{2, 10, 6}, {4, 0, 2}}},
      {{"-hm-url=u:pw@h"}, {{1, 10, 2}}},
      {{"-hm-url=https://u@h:8443/a:b"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::vector<std::string> args = commandLine(c.args);
    const auto parsed = parseCommandLine(args);
    ASSERT_TRUE(parsed.ok()) << parsed.error().errorText;
    // Stops on a different count, since the loop below indexes both lists by the same number.
    ASSERT_EQ(parsed->secretArguments.size(), c.spans.size());
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      EXPECT_EQ(parsed->secretArguments[i], c.spans[i]) << i;
    }
  }
}

// Two rules are covered: a secret may not be given both directly and through its file, and at most
// one file option may read standard input.
TEST(SecretSourceConflict, OneSourcePerSecretAndOneReaderOfStandardInput) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> conflict;
  };
  // An empty value still counts as given, and the message names the direct option first whatever
  // the order typed. When "-hm-pass-file=f" replaces an earlier "-", only one reader is left and
  // there is no conflict. An option after a stray word was never read, so it cannot conflict
  // either.
  const std::vector<Case> cases = {
      {{"-hm-pass=", "-hm-pass-file=f"},
       "flags -hm-pass and -hm-pass-file cannot be used together"},
      {{"-qvn-admin-access-key-file", "", "-qvn-admin-access-key", "k"},
       "flags -qvn-admin-access-key and -qvn-admin-access-key-file cannot be used together"},
      {{"-hm-pass-file=-", "--qvn-admin-access-key-file", "-"},
       "flags -hm-pass-file and -qvn-admin-access-key-file cannot both read standard input "
       "(\"-\")"},
      {{"-hm-pass-file=-", "-qvn-admin-access-key-file=-", "-hm-pass-file=f"}, std::nullopt},
      {{"-hm-pass=p", "-qvn-admin-access-key-file=-"}, std::nullopt},
      {{"-hm-pass-file=f", "stray", "-hm-pass=p"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parseCommandLine(commandLine(c.args));
    ASSERT_TRUE(parsed.ok()) << parsed.error().errorText;
    EXPECT_EQ(secretSourceConflict(*parsed), c.conflict);
  }
}

// The hint after any error that follows a word which ended the options: the options after it
// that were never read, and never a value, which may be a secret.
TEST(LeftOverHint, NamesTheUnreadOptionsButNoValue) {
  // No hint is expected when no word was left over.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> hint;
  };
  // "pw-secret" must not appear: it follows a text option and is passed over as its value. For the
  // same reason "-hm-url" after "-hm-pass" is not listed in the later case, and "-hm-pass=-json"
  // is cut at the '='. "-bogus" is not in the option table, so it counts as just another word.
  const std::vector<Case> cases = {
      {{"-hm-user-name", "admin"}, std::nullopt},
      {{"-hm-user-name", "admin", "stray", "-hm-pass", "pw-secret", "--hm-url=https://h"},
       R"("stray" ended the options; these options after it were not read: -hm-pass --hm-url)"},
      {{"stray"}, R"("stray" ended the options; hnctl reads no words but options)"},
      {{"stray", "more", "-bogus"}, R"("stray" ended the options; nothing after it was read)"},
      {{"-check", "--", "-json"},
       R"("--" ended the options; these options after it were not read: -json)"},
      {{"--", "stray"}, R"("--" ended the options; nothing after it was read)"},
      // The word after a text option is its value, whatever it looks like.
      {{"stray", "-hm-pass", "-hm-url", "-qvn-admin-access-key", "-check"},
       R"("stray" ended the options; these options after it were not read: -hm-pass )"
       "-qvn-admin-access-key"},
      {{"-verbose", "true", "-check", "-hm-pass=-json"},
       R"("true" ended the options; these options after it were not read: -check -hm-pass)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parseCommandLine(commandLine(c.args));
    ASSERT_TRUE(parsed.ok()) << parsed.error().errorText;
    const auto hint = leftOverHint(*parsed);
    // Whether there is a hint is compared first, because the lines below dereference both sides.
    ASSERT_EQ(hint.has_value(), c.hint.has_value());
    if (!hint) continue;
    EXPECT_EQ(hint->str(), *c.hint);
    // The words typed are outside text, cleared of secrets where they are shown.
    EXPECT_FALSE(hint->outside().empty());
  }
}

// The rotation option is text, not a switch, so the spellings that parseBool takes do not help it:
// "True" draws the warning.
TEST(RotateKeyHint, OnlyForValuesOtherThanTrueAndFalse) {
  for (const char* value : {"true", "false"}) {
    Options options;
    options.hmRotateKey = value;
    EXPECT_EQ(rotateKeyHint(options), std::nullopt) << value;
  }
  Options options;
  options.hmRotateKey = "True";
  EXPECT_EQ(rotateKeyHint(options),
            "warning: -hm-rotate-key \"True\" is neither \"true\" nor \"false\": the auth key "
            "will not be rotated");
  // An empty value is neither word, so it has to warn as well.
  options.hmRotateKey = "";
  EXPECT_NE(rotateKeyHint(options), std::nullopt);
}

// Sets exactly the five fields that the mandatory checks read and leaves the others at their
// defaults, so that a test can empty one field and know what must be reported.
Options allMandatorySet() {
  Options options;
  options.hmUserName = "u", options.hmPass = "p", options.hmUrl = "https://hm";
  options.qvnAdminAccessId = "id", options.qvnAdminAccessKey = "key";
  return options;
}

// Covers both ends first: all five set gives nothing, and none set gives the first row of the
// checks.
TEST(FirstMissingMandatory, ReportsOnlyTheFirstEmptyInOrder) {
  EXPECT_EQ(firstMissingMandatory(allMandatorySet()), std::nullopt);
  EXPECT_EQ(firstMissingMandatory(Options{}), "missing hm-user-name");

  // Clearing from the back, each step reveals the next earlier option.
  const std::vector<std::pair<std::string Options::*, std::string>> order = {
      {&Options::qvnAdminAccessKey, "missing admin-access-key"},
      {&Options::qvnAdminAccessId, "missing admin-access-id"},
      {&Options::hmUrl, "missing hm-url"},
      {&Options::hmPass, "missing hm-pass"},
      {&Options::hmUserName, "missing hm-user-name"},
  };
  // Shared by all the steps: what was cleared stays empty, so each newly cleared field must be
  // reported ahead of the ones cleared before it.
  Options options = allMandatorySet();
  for (const auto& [field, line] : order) {
    options.*field = "";
    EXPECT_EQ(firstMissingMandatory(options), line);
  }
}

// The names passed in stand for secrets that will be filled later. Leaving one out makes its empty
// field count again.
TEST(FirstMissingMandatory, OptionsStillToBeFilledDoNotCount) {
  Options options = allMandatorySet();
  options.hmPass = options.qvnAdminAccessKey = "";
  EXPECT_EQ(firstMissingMandatory(options, {"hm-pass", "qvn-admin-access-key"}), std::nullopt);
  EXPECT_EQ(firstMissingMandatory(options, {"qvn-admin-access-key"}), "missing hm-pass");
  EXPECT_EQ(firstMissingMandatory(options, {"hm-pass"}), "missing admin-access-key");
  // The access id is not in the fillable set, so it is reported even though both secrets are
  // excused.
  options.qvnAdminAccessId = "";
  EXPECT_EQ(firstMissingMandatory(options, {"hm-pass", "qvn-admin-access-key"}),
            "missing admin-access-id");
}

// Empties the fields that have a default as well as the key name: an empty value there is
// accepted, with no fallback to the default needed.
TEST(FirstMissingMandatory, OptionalOptionsMayBeEmpty) {
  Options options = allMandatorySet();
  options.qvnAmName = options.qvnRoleName = options.qvnKeyName = "";
  options.hmGroup = options.hmRotateKey = "";
  EXPECT_EQ(firstMissingMandatory(options), std::nullopt);
}

// "-hm-pass=" counts as given, but the mandatory check looks at the value alone, so an explicitly
// empty password is treated like an absent one.
TEST(FirstMissingMandatory, ExplicitlyEmptyPasswordIsMissing) {
  const auto parsed =
      parseOptions(commandLine({"-hm-user-name=u", "-hm-pass=", "-hm-url=h",
                                "-qvn-admin-access-id=i", "-qvn-admin-access-key=k"}));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(firstMissingMandatory(*parsed), "missing hm-pass");
}

// Unlike firstMissingMandatory, the hint lists all the missing options at once, in the order of
// the checks, and adds the file option for the two secrets.
TEST(MissingMandatoryHint, NamesEveryMissingOptionAndTheSecretsFiles) {
  EXPECT_EQ(missingMandatoryHint(allMandatorySet()), std::nullopt);
  EXPECT_EQ(missingMandatoryHint(Options{}),
            "required but not given: -hm-user-name, -hm-pass (or -hm-pass-file), -hm-url, "
            "-qvn-admin-access-id, -qvn-admin-access-key (or -qvn-admin-access-key-file)");
  Options options = allMandatorySet();
  // Three fields are empty but "hm-pass" is fillable, so only the URL and the access key remain in
  // the list, still in table order.
  options.hmUrl = options.hmPass = options.qvnAdminAccessKey = "";
  EXPECT_EQ(missingMandatoryHint(options, {"hm-pass"}),
            "required but not given: -hm-url, -qvn-admin-access-key (or "
            "-qvn-admin-access-key-file)");
}

}  // namespace
}  // namespace hn
