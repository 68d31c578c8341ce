// Where a run gets its two secrets from: the command line, a file, standard input or the
// terminal; and what it says when a source is wrong or a secret is missing.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/version.h"
#include "driver/fake_peers_test.h"
#include "driver/run.h"
#include "options/options.h"

namespace hn {
namespace {

using testing::FakePeers;
using testing::jsonReply;

// Returns at once, so a wait that the run makes through its Sleeper costs the tests no time.
class NoSleep final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds) override {}
};

// Files by path ("-" for standard input), a terminal or not, and the answers typed at it.
class FakeSecretInput final : public SecretInput {
 public:
  bool terminal = false;
  std::map<std::string, std::string> files;
  // Used up from the front, one for each prompt that does not fail, so they must be listed in the
  // order the run asks.
  std::deque<std::string> answers;
  std::string promptError;  // when set, every prompt fails with it
  // The text of each prompt, including the ones that then fail or get an empty answer.
  std::vector<std::string> prompts;
  std::vector<std::string> reads;
  std::set<std::string> terminals;  // files that are terminals, such as /dev/tty

  bool standardInputIsTerminal() override { return terminal; }
  bool isTerminal(const std::string& path) override {
    // "-" follows the `terminal` flag and a named path follows `terminals`, so a case can make one
    // a terminal without the other.
    return path == "-" ? terminal : terminals.contains(path);
  }
  Result<std::string> promptHiddenOn(const std::string&, std::string_view prompt) override {
    // The path is dropped here: a case can check the wording of a question, but not which terminal
    // it was asked on.
    return promptHidden(prompt);
  }
  Result<std::string> readFirstLine(const std::string& path) override {
    reads.push_back(path);
    const auto file = files.find(path);
    // This text must stay as it is, since UnreadableFileIsNamed expects it inside the usage error.
    if (file == files.end()) return Error{"No such file or directory"};
    // The stored text is handed over whole as the first line; nothing is cut at a line break, so a
    // case stores one line only.
    return file->second;
  }
  Result<std::string> promptHidden(std::string_view prompt) override {
    // Recorded before the error is looked at, so a prompt that fails still shows up in the list a
    // case expects.
    prompts.emplace_back(prompt);
    if (!promptError.empty()) return Error{promptError};
    // Running out of answers gives an empty answer and not an error, as if the user had only
    // pressed Enter.
    if (answers.empty()) return std::string();
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The run signs in to the appliance and then fails at the vault's sign-in, which is as far as
// both secrets need to go.
constexpr const char* kUpToVaultSignIn =
    "got harnwell token, \n"
    "rotate Auth Key \n"
    "successfully list Auth Key \n"
    "fail to get quorvane token error: authentication failed: \n";

// The tool's own usage errors are one line and a pointer to -h, not the whole usage text.
std::string usage(const std::string& line) {
  return line + "\nrun 'hnctl -h' for usage\n";
}

// The hint of the vault's refusal, naming where the access key came from.
std::string keyRefused(const std::string& source) {
  // `source` completes the phrase after "the access key", so "entered at the prompt" gives "...
  // and the access key entered at the prompt; check both".
  return "hint: the vault refused the credentials (401): the access id \"p-admin\" from "
         "-qvn-admin-access-id and the access key " +
         source + "; check both\n";
}

const std::string kKeyFromOption = keyRefused("from -qvn-admin-access-key");
const std::string kKeyTyped = keyRefused("entered at the prompt");

// The hint that names the mandatory options still missing.
std::string notGiven(const std::string& options) {
  return "hint: required but not given: " + options + "\n";
}

const std::string kPassNotGiven = notGiven("-hm-pass (or -hm-pass-file)");
const std::string kKeyNotGiven = notGiven("-qvn-admin-access-key (or -qvn-admin-access-key-file)");

// One run and what it must lead to. The defaults describe a run that reaches the vault's sign-in
// and is refused there, so a case sets only its input and what differs from that.
struct SecretCase {
  std::string label;
  std::vector<std::string> args;  // after the user name, URL and access id
  bool terminal = false;
  std::map<std::string, std::string> files;
  std::deque<std::string> answers;
  std::string promptError;
  std::set<std::string> terminals;
  // 1 is the run that the vault refused; the cases that end on a missing option or a usage error
  // set 2.
  int status = 1;
  std::string out = kUpToVaultSignIn;
  // Compared in full, so an empty value means that nothing at all may appear on standard error.
  std::string err;
  // Compared in full and in order; left empty, it demands that the run asks nothing.
  std::vector<std::string> prompts;
  std::string password;   // what reached the appliance's sign-in; empty: no sign-in
  std::string accessKey;  // what reached the vault's sign-in
  // GoogleTest finds this by argument lookup and prints the label for a case, where it would
  // otherwise dump the bytes of the struct.
  friend void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.label; }
};

SecretCase secretCase(std::string label, std::vector<std::string> args,
                      const std::function<void(SecretCase&)>& adjust) {
  // Starts from the defaults, and `adjust` runs last, so it could also override the label or the
  // arguments.
  SecretCase c;
  c.label = std::move(label);
  c.args = std::move(args);
  adjust(c);
  return c;
}

class SecretSources : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretSources, ReachThePeersOrStopTheRun) {
  const SecretCase& c = GetParam();
  FakePeers peers;
  // The 401 ends the run just after both secrets were sent, so no later vault call needs a reply
  // here.
  peers.on("POST /quorvane-api/v2/auth", jsonReply(401, ""));
  std::vector<std::string> args = {"hnctl",     "-hm-user-name",        "admin",  "-hm-url",
                                   peers.url(), "-qvn-admin-access-id", "p-admin"};
  // The case's arguments come after the common ones, so "-hm-url=" in a case empties the URL that
  // was given before it.
  args.insert(args.end(), c.args.begin(), c.args.end());
  FakeSecretInput input;
  input.terminal = c.terminal;
  input.files = c.files;
  input.answers = c.answers;
  input.promptError = c.promptError;
  input.terminals = c.terminals;
  StringOutput out;
  StringOutput err;
  HttpClient client(testing::testHttpSettings());
  NoSleep sleeper;
  RunEnvironment env{out, err, client, sleeper, "dumb", input};

  EXPECT_EQ(run(args, env), c.status);
  EXPECT_EQ(out.text(), c.out);
  EXPECT_EQ(err.text(), c.err);
  // Checked for every case, so a case that lists no prompts also proves that the run did not ask,
  // even with a terminal at hand.
  EXPECT_EQ(input.prompts, c.prompts);

  const auto signIns = peers.requestsTo("POST /api/v1/auth/tokens/");
  if (c.password.empty()) {
    // A run that stops over its options must do so before it sends anything, not only before the
    // sign-in.
    EXPECT_TRUE(peers.requests().empty());
  } else {
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(signIns.size(), 1u);
    // The body is compared as exact text, members in this order and without spaces: "typed pw"
    // must arrive as {"password":"typed pw","username":"admin"}. A password that JSON has to
    // escape would not match.
    EXPECT_EQ(signIns[0].body, R"({"password":")" + c.password + R"(","username":"admin"})");
    const auto vault = peers.requestsTo("POST /quorvane-api/v2/auth");
    ASSERT_EQ(vault.size(), 1u);
    // Only the access key's member is looked for, for example "access-key":"typed key"; the rest
    // of the body is free to differ.
    EXPECT_NE(vault[0].body.find(R"("access-key":")" + c.accessKey + R"(")"), std::string::npos)
        << vault[0].body;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Run, SecretSources,
    ::testing::Values(
        secretCase("CommandLineNeedsNoInputEvenOnATerminal",
                   {"-hm-pass", "pw", "-qvn-admin-access-key=key"},
                   [](SecretCase& c) {
                     // A terminal is there, yet `prompts` stays empty: secrets that were given are
                     // not asked for again.
                     c.terminal = true;
                     c.password = "pw", c.accessKey = "key";
                     c.err = kKeyFromOption;
                   }),
        secretCase("FilesAndStandardInput",
                   {"-hm-pass-file", "-", "--qvn-admin-access-key-file=/run/key"},
                   [](SecretCase& c) {
                     // `terminal` stays false, so "-" is read like a file and not prompted for.
                     c.files = {{"-", "from stdin"}, {"/run/key", "from file"}};
                     c.password = "from stdin", c.accessKey = "from file";
                     // The hint must name both the path and the option that led to it.
                     c.err = keyRefused(R"(read from "/run/key" (-qvn-admin-access-key-file))");
                   }),
        secretCase("MissingSecretsAreAskedForInOrder", {},
                   [](SecretCase& c) {
                     c.terminal = true;
                     // The password is asked for first, so "typed pw" must go to the appliance and
                     // "typed key" to the vault; swapped answers would fail the body checks.
                     c.answers = {"typed pw", "typed key"};
                     c.prompts = {"hm-pass: ", "qvn-admin-access-key: "};
                     c.password = "typed pw", c.accessKey = "typed key";
                     c.err = kKeyTyped;
                   }),
        secretCase("ExplicitlyEmptySecretIsAskedFor",
                   {"-hm-pass=", "-qvn-admin-access-key-file", "k"},
                   [](SecretCase& c) {
                     // "-hm-pass=" leaves the password empty, which counts as not given, so the
                     // terminal is asked.
                     c.terminal = true;
                     c.files = {{"k", "key"}};
                     c.answers = {"typed"};
                     c.prompts = {"hm-pass: "};
                     c.password = "typed", c.accessKey = "key";
                     c.err = keyRefused(R"(read from "k" (-qvn-admin-access-key-file))");
                   }),
        secretCase("StandardInputTerminalIsAskedWithoutEcho",
                   {"-hm-pass-file=-", "-qvn-admin-access-key", "key"},
                   [](SecretCase& c) {
                     c.terminal = true;
                     // There is no "-" entry in `files`, so a run that read standard input here
                     // and did not prompt would fail with a usage error.
                     c.answers = {"typed"};
                     c.prompts = {"hm-pass: "};
                     c.password = "typed", c.accessKey = "key";
                     c.err = kKeyFromOption;
                   }),
        secretCase("SecretFileThatIsATerminalIsAskedWithoutEcho",
                   {"-hm-pass-file=/dev/tty", "-qvn-admin-access-key", "key"},
                   [](SecretCase& c) {
                     // Standard input itself is no terminal here; the prompt comes only from the
                     // named file being one.
                     c.terminals = {"/dev/tty"};
                     c.answers = {"typed"};
                     c.prompts = {"hm-pass: "};
                     c.password = "typed", c.accessKey = "key";
                     c.err = kKeyFromOption;
                   }),
        secretCase("SecretFileTerminalThatCannotAskIsTheMissingLine",
                   {"-hm-pass=pw", "-qvn-admin-access-key-file=/dev/tty"},
                   [](SecretCase& c) {
                     // The password is already given, so the access key's file is the only reason
                     // to prompt.
                     c.terminals = {"/dev/tty"};
                     c.promptError = "no terminal to show the question on";
                     c.prompts = {"qvn-admin-access-key: "};
                     // The failed prompt leaves the key missing, so the run ends with status 2. As
                     // `password` is not set, this also checks that the given password was not
                     // sent to the appliance.
                     c.status = 2, c.out = "missing admin-access-key\n";
                     c.err =
                         "hnctl: cannot ask for qvn-admin-access-key: no terminal to show the "
                         "question on\n" +
                         kKeyNotGiven;
                   }),
        secretCase("NoTerminalKeepsTheMissingLine", {"-qvn-admin-access-key=key"},
                   [](SecretCase& c) {
                     // With no terminal the run cannot ask, so it names the missing password at
                     // once.
                     c.status = 2, c.out = "missing hm-pass\n", c.err = kPassNotGiven;
                   }),
        secretCase("StandardInputClaimedByAFileIsNotAskedOn", {"-qvn-admin-access-key-file", "-"},
                   [](SecretCase& c) {
                     // Standard input is a terminal but already serves the access key, so the
                     // password may not be asked for there as well.
                     c.terminal = true;
                     c.status = 2, c.out = "missing hm-pass\n", c.err = kPassNotGiven;
                   }),
        secretCase("LaterMissingOptionStopsBeforeAnyPrompt", {"-hm-url="},
                   [](SecretCase& c) {
                     c.terminal = true;
                     // Both secrets are missing too, but the hint names only -hm-url, because the
                     // terminal could still supply them. `prompts` stays empty: nobody types a
                     // password for a run that cannot start.
                     c.status = 2, c.out = "missing hm-url\n", c.err = notGiven("-hm-url");
                   }),
        secretCase("MissingOptionStopsBeforeAnyFileIsRead",
                   {"-hm-pass-file", "/no/such", "-qvn-admin-access-id="},
                   [](SecretCase& c) {
                     // Reading "/no/such" would give a usage error with empty standard output, so
                     // this line shows that the options are checked first.
                     c.status = 2, c.out = "missing admin-access-id\n";
                     // The access key is listed since there is no terminal to ask on; -hm-pass is
                     // not, since a file was named for it.
                     c.err = notGiven(
                         "-qvn-admin-access-id, -qvn-admin-access-key (or "
                         "-qvn-admin-access-key-file)");
                   }),
        secretCase("EmptyAnswerIsTheMissingLine", {"-hm-pass", "pw"},
                   [](SecretCase& c) {
                     c.terminal = true;
                     c.answers = {""};
                     c.prompts = {"qvn-admin-access-key: "};
                     // An empty answer ends like an option never given, with no "cannot ask" line,
                     // as the prompt itself worked.
                     c.status = 2, c.out = "missing admin-access-key\n", c.err = kKeyNotGiven;
                   }),
        secretCase("FailedPromptSaysWhyAndIsTheMissingLine", {},
                   [](SecretCase& c) {
                     c.terminal = true;
                     c.promptError = "Input/output error";
                     // Only the first question appears: after a failed prompt the run does not go
                     // on to ask for the access key.
                     c.prompts = {"hm-pass: "};
                     c.status = 2, c.out = "missing hm-pass\n";
                     // The reason comes first, and then the hint names both secrets, though only
                     // one was asked for.
                     c.err = "hnctl: cannot ask for hm-pass: Input/output error\n" +
                             notGiven(
                                 "-hm-pass (or -hm-pass-file), -qvn-admin-access-key (or "
                                 "-qvn-admin-access-key-file)");
                   }),
        secretCase("SecretAndItsFileEvenWhenEmpty",
                   {"-hm-pass=", "-hm-pass-file", "p", "-qvn-admin-access-key=k"},
                   [](SecretCase& c) {
                     // The file is readable and holds a password, so the refusal can come only
                     // from the two flags being given together, even though one is empty.
                     c.files = {{"p", "pw"}};
                     c.status = 2, c.out = "";
                     c.err = usage("flags -hm-pass and -hm-pass-file cannot be used together");
                   }),
        secretCase("BothFilesFromStandardInput",
                   {"-hm-pass-file=-", "-qvn-admin-access-key-file=-"},
                   [](SecretCase& c) {
                     // Standard input has a line to give, so it is the double claim that is
                     // refused and not an empty source.
                     c.files = {{"-", "pw"}};
                     c.status = 2, c.out = "";
                     c.err = usage(
                         "flags -hm-pass-file and -qvn-admin-access-key-file cannot both read "
                         "standard input (\"-\")");
                   }),
        secretCase("UnreadableFileIsNamed",
                   {"-hm-pass-file", "/no/such", "-qvn-admin-access-key=k"},
                   [](SecretCase& c) {
                     // The terminal makes the point of this case: a file that cannot be read is an
                     // error, not a reason to prompt.
                     c.terminal = true;
                     c.status = 2, c.out = "";
                     c.err = usage(
                         "invalid value \"/no/such\" for flag -hm-pass-file: No such file or "
                         "directory");
                   }),
        secretCase("EmptyFileIsAUsageErrorNotAPrompt",
                   {"-hm-pass=pw", "-qvn-admin-access-key-file", "k"},
                   [](SecretCase& c) {
                     c.terminal = true;
                     // The file exists but gives an empty line, which is reported apart from one
                     // that cannot be opened.
                     c.files = {{"k", ""}};
                     c.status = 2, c.out = "";
                     c.err = usage(
                         "invalid value \"k\" for flag -qvn-admin-access-key-file: its first "
                         "line is empty");
                   }),
        secretCase("EmptyStandardInput", {"-hm-pass-file", "-", "-qvn-admin-access-key=k"},
                   [](SecretCase& c) {
                     c.files = {{"-", ""}};
                     c.status = 2, c.out = "";
                     // The flag's value is quoted as "-", but the reason speaks of standard input,
                     // unlike the wording for a named file.
                     c.err = usage(
                         "invalid value \"-\" for flag -hm-pass-file: the first line of "
                         "standard input is empty");
                   }),
        secretCase("RotationValueThatIsNeitherTrueNorFalse",
                   {"-hm-pass=pw", "-qvn-admin-access-key=key", "-hm-rotate-key", "yes"},
                   [](SecretCase& c) {
                     // The text of kUpToVaultSignIn without its "rotate Auth Key" line: a value
                     // that is neither true nor false skips the rotation, and the run goes on.
                     c.out =
                         "got harnwell token, \n"
                         "successfully list Auth Key \n"
                         "fail to get quorvane token error: authentication failed: \n";
                     // The warning comes before the hint on standard error, and the status stays
                     // that of the refused sign-in.
                     c.err =
                         "warning: -hm-rotate-key \"yes\" is neither \"true\" nor \"false\": "
                         "the auth key will not be rotated\n" +
                         kKeyFromOption;
                     c.password = "pw", c.accessKey = "key";
                   })),
    [](const auto& info) { return std::string(info.param.label); });

// What a run with `args` that asks for the version prints: standard output, and it checks that
// the run ends with status 0 and nothing on standard error.
std::string versionRun(const std::vector<std::string>& args) {
  StringOutput out;
  StringOutput err;
  HttpClient client(testing::testHttpSettings());
  NoSleep sleeper;
  // No secret input is handed over, as a version run has nothing to ask or read.
  RunEnvironment env{out, err, client, sleeper, "dumb"};
  // A failure here is recorded but does not end the function, so the caller still gets the text to
  // compare.
  EXPECT_EQ(run(args, env), 0);
  EXPECT_EQ(err.text(), "");
  return out.text();
}

// The second argument list gives -hm-pass together with -hm-pass-file, which is a usage error in
// any other run; the version must win over that check.
TEST(Version, PrintsBeforeAnyCheckAndExitsZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"hnctl", "-version"},
        std::vector<std::string>{"hnctl", "-hm-pass=p", "-hm-pass-file=f", "--version=true"}}) {
    EXPECT_EQ(versionRun(args), versionText() + "\n");
  }
}

// The two lists put -json after and before -version, since the order must not matter.
TEST(Version, WithJsonIsOneObjectOnOneLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"hnctl", "-version", "-json"},
        std::vector<std::string>{"hnctl", "-json", "-hm-url=u", "-version"}}) {
    const std::string out = versionRun(args);
    // Ends the test when the text is no object with a line break after it, since parsing it below
    // would then make little sense.
    ASSERT_TRUE(out.ends_with("}\n")) << out;
    // The first line break must be the last character: in a text of 80 characters it is at index
    // 79.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    // Compared after parsing, so the order of members is free, but a missing or additional member
    // fails.
    EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json({{"name", "hnctl"},
                                                          {"version", projectVersion()},
                                                          {"commit", buildCommit()},
                                                          {"os", kBuildOs},
                                                          {"arch", kBuildArch}}));
  }
}

}  // namespace
}  // namespace hn
