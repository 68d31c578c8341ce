/*
 * Runs the whole tool in-process against fake peers and checks what a user or a script sees: exit
 * status, both output streams, JSON events, the requests sent and the run record left behind. A
 * test sets replies on `peers` or changes fixture fields, then calls runWith, which builds the
 * command line, clears old records unless told to keep them, and returns the captured result.
 * Replies, the request log and call counts carry over between the runs of one test, so the order
 * of runs matters. The record tests write earlier runs through the record library and read them
 * back the same way.
 */
#include "driver/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "driver/execute.h"
#include "driver/fake_peers_test.h"
#include "driver/plan.h"
#include "driver/run_record.h"
#include "options/options.h"
#include "record/record.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::FakePeers;
using testing::jsonReply;
using testing::RecordedRequest;

// Returns at once from every wait the run asks of its Sleeper, so waiting takes no real time in
// these tests.
class NoSleep final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds) override {}
};

// What one run left behind: `out` has passed through withoutSpinner, while `err` is exactly what
// was written.
struct RunOutcome {
  int status;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture for each test, so replies, requests and the fields below start
// afresh there, but they are shared by all runs within a test.
class RunTest : public ::testing::Test {
 protected:
  // Runs the tool once. With `mandatory` false the command line is only the program name and
  // `extra`, which is how a test leaves required options out.
  RunOutcome runWith(std::vector<std::string> extra, bool mandatory = true) {
    std::vector<std::string> args = {"hnctl"};
    if (mandatory) {
      args.insert(args.end(), {"-hm-user-name", "admin", "-hm-pass", "hm-pass-secret", "-hm-url",
                               peers.url() + urlSuffix, "-qvn-admin-access-id", "p-admin",
                               "-qvn-admin-access-key", "admin-key-secret"});
    }
    // `extra` comes last so that it can override: with {"-hm-pass", "p@ss w/rd!"} the option
    // appears twice and the later value is the one the run uses. Tests rely on this to change or
    // empty a mandatory option.
    args.insert(args.end(), extra.begin(), extra.end());
    // Runs against the same fake peers are no earlier runs of one appliance, unless a test
    // is about the record.
    if (!keepRecords) {
      // The rotation is on by default, so without this a second run in one test would find the SSO
      // step of the first in the record and stop before any request. When no state folder can be
      // found there is nothing to remove.
      if (auto folder = record::stateDirectory(record::processEnvironment())) {
        std::filesystem::remove_all(*folder);
      }
    }
    StringOutput out;
    StringOutput err;
    HttpClient client(testing::testHttpSettings());
    NoSleep sleeper;
    RunEnvironment env{out, err, client, sleeper, "dumb"};
    env.observer = observer;
    const int status = run(args, env);
    return {status, testing::withoutSpinner(out.text()), err.text()};
  }

  // Keeps a reply set with on() until it is replaced, and logs the requests of all runs in the
  // test. A test that looks at a later run alone has to subtract what was there before.
  FakePeers peers;
  // Appended to the fake peers' URL in -hm-url: "/" tries the trailing slash, "/ui/" a base URL
  // with a path.
  std::string urlSuffix;
  // Not owned: a test that sets it must keep the observer alive until its last runWith returns.
  ExecutionObserver* observer = nullptr;
  // When false, runWith deletes the whole state folder before it runs, so a record can only be the
  // one that run wrote.
  bool keepRecords = false;
};

// What the observer was told, one word per call.
class RecordingObserver final : public ExecutionObserver {
 public:
  void runStarted() override { calls.push_back("started"); }
  void stepStarted(const Step& step) override { calls.push_back(std::string(step.name)); }
  // A step gives two entries: a failed sign-in is "appliance-sign-in" followed by
  // "appliance-sign-in failed". A start without its completion would therefore show up in the
  // list.
  void stepCompleted(const Step& step, bool ok) override {
    calls.push_back(std::string(step.name) + (ok ? " ok" : " failed"));
  }
  void runEnded(const RunSummary& summary) override {
    calls.push_back("ended " + std::to_string(summary.exitStatus));
  }
  std::vector<std::string> calls;
};

// Output up to the key listing with the rotation on. The texts are compared byte for byte, so the
// blanks before the newlines count.
constexpr const char* kApplianceLines =
    "got harnwell token, \n"
    "rotate Auth Key \n"
    "successfully list Auth Key \n";

// Output from the vault sign-in to the admin association. When the auth method name is empty only
// the first of these lines is printed, so such tests spell that line out themselves.
constexpr const char* kVaultLines =
    "successfully got quorvane token \n"
    "successfully create new JWT auth method with access-id  p-sso\n"
    "successfully create role  SSO\n"
    "successfully create association role auth method  SSO p-sso\n"
    "successfully create association role auth method  admin p-sso\n";

// Output from the gateway administrator's new key to the end of the restart; it is the same with
// and without single sign-on.
constexpr const char* kHandOverLines =
    "successfully got Gateway-admin new api-key  p-gw\n"
    "successfully create a gateway connection  c1\n"
    "successfully create a gateway configuration  cf1\n"
    "restarting Harnwell\n"
    "successfully restart  \xF0\x9F\x91\x8D\n";

std::string lines(std::initializer_list<std::string_view> parts) {
  std::string all;
  for (auto part : parts) all += part;
  return all;
}

// Each line of `out` parsed as one JSON event.
std::vector<nlohmann::json> events(const std::string& out) {
  std::vector<nlohmann::json> parsed;
  std::size_t start = 0;
  // Each pass parses the text between `start` and the next newline, then moves `start` past that
  // newline. parse() throws on a line that is not valid JSON, which fails the calling test.
  for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
    parsed.push_back(nlohmann::json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  // `start` equals the size only when the last byte was a newline. Empty output passes too, as
  // both are 0, and gives an empty list; that is why several callers assert on the size before
  // they use back() or an index.
  EXPECT_EQ(start, out.size()) << "output does not end with a complete line";
  return parsed;
}

// The key name adds the two protection key lines, so this covers the longest path through the
// plan: with default options alone those two steps print nothing.
TEST_F(RunTest, CompleteRunPrintsEveryStepInOrder) {
  const RunOutcome outcome = runWith({"-qvn-key-name", "k1"});
  EXPECT_EQ(outcome.out, lines({kApplianceLines, kVaultLines, kHandOverLines,
                                "successfully create protection key k1\n"
                                "successfully set default zero-knowledge protection key \n"
                                "successfully set gateway url \n"
                                "successfully set access permissions for gateway admin group \n"}));
  // A successful run in text mode writes the wait line, and nothing else, to standard error.
  EXPECT_EQ(outcome.err, testing::kWaitLine);
  EXPECT_EQ(outcome.status, kExitSuccess);

  const auto general = peers.requestsTo("PUT /quorvane-console/config/general");
  ASSERT_EQ(general.size(), 1u);
  EXPECT_NE(general[0].body.find("\"gw_cluster_url\":\"" + peers.url() + "/quorvane\""),
            std::string::npos);
  // Each vault token goes where it belongs: the second sign-in is the gateway administrator's.
  const auto signIns = peers.requestsTo("POST /quorvane-api/v2/auth");
  ASSERT_EQ(signIns.size(), 2u);
  EXPECT_NE(signIns[1].body.find("\"access-key\":\"gw-key-secret\""), std::string::npos);
}

TEST_F(RunTest, SecretsNeverReachTheConsole) {
  // Gives the appliance's token a value the test knows, so that the search covers a secret
  // received from a peer as well as the two typed on the command line.
  peers.on("POST /api/v1/auth/tokens/", jsonReply(201, R"({"jwt":"hm-jwt-secret"})"));
  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"-x"}}) {
    const RunOutcome outcome = runWith(extra);
    for (const char* secret : {"hm-jwt-secret", "hm-pass-secret", "admin-key-secret"}) {
      EXPECT_EQ(outcome.out.find(secret), std::string::npos) << outcome.out;
      EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome.err;
    }
  }
}

// Secrets the run received are masked wherever a peer echoes them, whatever the member name or
// the form: plain text, inside another string, in a list, escaped or percent-encoded.
TEST_F(RunTest, SecretsAreMaskedByValueInEveryEchoedForm) {
  CannedReply echo;
  echo.status = 500;
  echo.reason = "Oops";
  echo.headers = {{"Content-Type", "text/plain"}};
  // The password "p@ss w/rd!" appears twice: once encoded, with "@" as %40, the blank as "+", "/"
  // as %2F and "!" as %21, and once in plain text at the end. The vault token stands in plain text
  // and the appliance's token inside a JSON list. The run learned both tokens from earlier sign-in
  // replies, not from its options.
  echo.body =
      "denied: token t-vault-secret, password p%40ss+w%2Frd%21, key admin-key-secret, jwt "
      "[\"hm-jwt-secret\"], again p@ss w/rd!";
  peers.on("POST /quorvane-api/v2/create-role", echo);
  const RunOutcome outcome = runWith({"-hm-pass", "p@ss w/rd!"});
  EXPECT_EQ(outcome.status, kExitFailure);
  EXPECT_NE(outcome.out.find("can't create Role: denied: token ******, password ******, key "
                             "******, jwt [\"******\"], again ******\n"),
            std::string::npos)
      << outcome.out;
}

TEST_F(RunTest, APasswordInAUrlTypedWithoutItsSchemeIsNeverShown) {
  const RunOutcome outcome = runWith({"-hm-url", "admin:s3cretpw@localhost:1", "-verbose"});
  EXPECT_EQ(outcome.status, kExitFailure);
  EXPECT_EQ(outcome.out.find("s3cretpw"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.err.find("s3cretpw"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("admin:******@localhost:1"), std::string::npos) << outcome.err;
}

// A secret that is also a word of the tool's own texts or of the JSON events' structure is
// cleared only where it comes from outside: the step lines stay byte for byte, and the
// events stay valid JSON.
TEST_F(RunTest, SecretsThatAreAlsoWordsOfTheToolLeaveItsOwnTextsAlone) {
  // The baseline: each password below must give exactly this output, so a masked word in any step
  // line shows up as a difference.
  const RunOutcome plain = runWith({"-qvn-key-name", "k1"});
  // Each password collides with something different: "admin" is also the user name and a role,
  // "true" a JSON literal, "step" an event member, "Harnwell" a word of the restart lines, and
  // "-admin-" a part of step names such as sso-admin-association. Masking "true" in the finished
  // events, for instance, would break "ok":true and make events() throw.
  for (const char* password : {"admin", "true", "step", "Harnwell", "-admin-"}) {
    SCOPED_TRACE(password);
    EXPECT_EQ(runWith({"-qvn-key-name", "k1", "-hm-pass", password}).out, plain.out);
    const RunOutcome json = runWith({"-qvn-key-name", "k1", "-hm-pass", password, "-json"});
    const std::vector<nlohmann::json> parsed = events(json.out);
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.back()["exit_status"], 0);
  }
}

// An id or a body from a peer cannot retitle the window, clear the screen or forge a line.
TEST_F(RunTest, ControlCharactersFromPeersAreShownAsEscapes) {
  peers.on(
      "POST /quorvane-api/v2/create-auth-method-oauth2",
      jsonReply(200, R"({"access_id":"p-\u001b]0;owned\u0007\u001b[2J\ngot harnwell token, "})"));
  // Here the control bytes are in the body itself, which the error line quotes without parsing it
  // as JSON, so this covers the other way in.
  peers.on("POST /quorvane-api/v2/create-role", jsonReply(500, "\x1b[31mred\r"));
  const RunOutcome outcome = runWith({});
  EXPECT_EQ(outcome.out, lines({kApplianceLines,
                                "successfully got quorvane token \n"
                                "successfully create new JWT auth method with access-id  "
                                "p-\\u001b]0;owned\\u0007\\u001b[2J\\u000agot harnwell token, \n"
                                "can't create Role: \\u001b[31mred\\u000d\n"}));
}

// "-qvn-am-name=" sets the option to empty, which is different from leaving it out: left out, the
// run uses its default and sets up single sign-on.
TEST_F(RunTest, EmptyAuthMethodNameSkipsSingleSignOn) {
  const RunOutcome outcome = runWith({"-qvn-am-name="});
  EXPECT_EQ(outcome.out, lines({kApplianceLines, "successfully got quorvane token \n",
                                kHandOverLines, "successfully set gateway url \n",
                                "successfully set access permissions for gateway admin group \n"}));
  EXPECT_TRUE(peers.requestsTo("POST /quorvane-api/v2/create-auth-method-oauth2").empty());
  const auto patch = peers.requestsTo("PATCH /api/v1/configs/quorvane");
  ASSERT_EQ(patch.size(), 1u);
  // The SSO access id is sent as an empty string, not left out. Comparing the whole body also
  // rules out further members.
  EXPECT_EQ(patch[0].body, R"({"gateway_connection_id":"c1","sso_access_id":""})");
  const auto allowed = peers.requestsTo("POST /quorvane-console/config/allowed_access");
  ASSERT_EQ(allowed.size(), 1u);
  EXPECT_NE(allowed[0].body.find(R"("access_id":"")"), std::string::npos);
}

TEST_F(RunTest, TrailingSlashDoublesOnlyTheVaultApiSlash) {
  urlSuffix = "/";
  const RunOutcome outcome = runWith({});
  EXPECT_EQ(outcome.status, kExitSuccess) << outcome.out;
  // The vault API is reached through the URL as typed; the appliance, health and console calls
  // through the URL less its trailing "/".
  int vaultCalls = 0;
  // With -hm-url ending in "/", settingsFor appends "/quorvane-api/v2" to the URL as typed, so a
  // vault call's target begins "//quorvane-api/v2/". The other URLs are built after the slash is
  // removed and begin with one "/". Comparing with == tests both directions: vault calls must have
  // the double slash, and all others must not.
  for (const RecordedRequest& request : peers.requests()) {
    const bool vaultApi =
        request.method == "POST" && request.target.find("quorvane-api/v2/") != std::string::npos;
    EXPECT_EQ(request.target.rfind("//", 0) == 0, vaultApi) << request.target;
    vaultCalls += vaultApi ? 1 : 0;
  }
  // Without a count the loop would also pass if no request were recognised as a vault call and
  // none began with "//".
  EXPECT_EQ(vaultCalls, 8);
  const auto general = peers.requestsTo("PUT /quorvane-console/config/general");
  ASSERT_EQ(general.size(), 1u);
  EXPECT_NE(general[0].body.find(peers.url() + "/quorvane\""), std::string::npos);
}

// One way for a run to fail: the reply that replaces a route's usual one, and the output expected
// around the failure.
struct StageFailure {
  const char* name;
  const char* route;
  CannedReply reply;
  std::string expectedTail;  // the lines after the last success line
  // Empty when the first step fails: find("") gives 0, so the whole output is compared with
  // expectedTail.
  const char* lastSuccessLine;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
  // messages instead of the bytes of the struct.
  friend void PrintTo(const StageFailure& failure, std::ostream* os) { *os << failure.name; }
};

class StageFailureTest : public RunTest, public ::testing::WithParamInterface<StageFailure> {};

TEST_P(StageFailureTest, PrintsItsLineAndEndsTheRun) {
  const StageFailure& failure = GetParam();
  peers.on(failure.route, failure.reply);
  const RunOutcome outcome = runWith({"-qvn-key-name", "k1"});
  const std::size_t at = outcome.out.find(failure.lastSuccessLine);
  ASSERT_NE(at, std::string::npos) << outcome.out;
  // Takes everything after the last success line, so a line printed by any later step would make
  // the comparison fail. This is what shows that the run ended there.
  EXPECT_EQ(outcome.out.substr(at + std::string(failure.lastSuccessLine).size()),
            failure.expectedTail);
  EXPECT_EQ(outcome.status, kExitFailure);
}

const std::string kBoom = R"({"error":"boom"})";

// The rows cover steps before the restart, where a failure ends the run. Rotation shows that even
// a 200 can be the wrong status for a call. NoKey and TwoKeys give the same line, because the
// total must be exactly one. KeyListedButMissing gets through the listing on its total of 1 and
// fails only when the auth method needs the key, after the vault sign-in.
INSTANTIATE_TEST_SUITE_P(
    Stages, StageFailureTest,
    ::testing::Values(
        StageFailure{"SignIn", "POST /api/v1/auth/tokens/", jsonReply(401, kBoom),
                     "fail to authenticate hm error: Unexpected StatusCode 401, " + kBoom + "\n",
                     ""},
        StageFailure{"Rotation", "POST /api/v1/auth/rotate-auth-key", jsonReply(200, ""),
                     "fail to rotate key: hm error: Unexpected StatusCode 200, \n",
                     "got harnwell token, \n"},
        StageFailure{"Listing", "GET /api/v1/auth/auth-key", jsonReply(500, kBoom),
                     "fail to list keys: hm error: Unexpected StatusCode 500, " + kBoom + "\n",
                     "rotate Auth Key \n"},
        StageFailure{"NoKey", "GET /api/v1/auth/auth-key", jsonReply(200, R"({"total":0})"),
                     "Got more then one key from hm\n", "rotate Auth Key \n"},
        StageFailure{"TwoKeys", "GET /api/v1/auth/auth-key", jsonReply(200, R"({"total":2})"),
                     "Got more then one key from hm\n", "rotate Auth Key \n"},
        StageFailure{"KeyListedButMissing", "GET /api/v1/auth/auth-key",
                     jsonReply(200, R"({"total":1})"),
                     "fail to create new auth method Error: the appliance listed one auth key "
                     "but sent none\n",
                     "successfully got quorvane token \n"},
        StageFailure{"VaultSignIn", "POST /quorvane-api/v2/auth", jsonReply(401, ""),
                     "fail to get quorvane token error: authentication failed: \n",
                     "successfully list Auth Key \n"},
        StageFailure{"RoleCreation", "POST /quorvane-api/v2/create-role", jsonReply(500, kBoom),
                     "can't create Role: " + kBoom + "\n",
                     "successfully create new JWT auth method with access-id  p-sso\n"},
        StageFailure{
            "GatewayAdminLookup", "POST /quorvane-api/v2/get-auth-method", jsonReply(404, kBoom),
            "fail to get Gateway-Admin auth method error: can't gat auth method: " + kBoom + "\n",
            "admin p-sso\n"},
        StageFailure{
            "KeyReset", "PUT /quorvane-console/api/auth-method", jsonReply(500, kBoom),
            "fail to reset Gateway-admin error: Unexpected StatusCode 500, " + kBoom + "\n",
            "admin p-sso\n"},
        StageFailure{"GatewayConfig", "PATCH /api/v1/configs/quorvane", jsonReply(500, kBoom),
                     "fail to create gateway configuration error: Unexpected StatusCode 500, " +
                         kBoom + "\n",
                     "successfully create a gateway connection  c1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused sign-in names the credentials and where they came from; a 404 there points at the
// URL's path. Decided by the status, in a run and in a check alike, on standard error only.
TEST_F(RunTest, RefusedSignInsGetAHintOnStandardError) {
  const std::string applianceRefused =
      "hint: the appliance refused the credentials (%): the user name \"admin\" from "
      "-hm-user-name and the password from -hm-pass; check both";
  const std::string vaultRefused =
      "hint: the vault refused the credentials (%): the access id \"p-admin\" from "
      "-qvn-admin-access-id and the access key from -qvn-admin-access-key; check both";
  // Takes the text by value because it changes it. A template must contain a "%": replace() throws
  // std::out_of_range when find() returns npos.
  const auto with = [](std::string text, const char* status) {
    return text.replace(text.find('%'), 1, status);
  };
  struct Case {
    std::string route;
    int status;
    std::string suffix;  // after the URL
    std::vector<std::string> extra;
    std::string err;
  };
  // A 403 adds a remark about the right to sign in to the 401 text, and a 500 gives no hint, as it
  // says nothing about the credentials or the path. "/nothing-here" only fills the route field:
  // with the suffix "/ui/" the sign-in goes to a path the fake peers do not serve, and their own
  // 404 leads to the hint. That hint shows "/ui", without the trailing slash.
  const std::vector<Case> cases = {
      {"POST /api/v1/auth/tokens/", 401, "", {}, with(applianceRefused, "401") + "\n"},
      {"POST /api/v1/auth/tokens/",
       403,
       "",
       {"-json"},
       with(applianceRefused, "403") + ", and that this user may sign in\n"},
      {"POST /quorvane-api/v2/auth", 401, "", {}, with(vaultRefused, "401") + "\n"},
      {"POST /quorvane-api/v2/auth",
       403,
       "",
       {"-check"},
       with(vaultRefused, "403") + ", and that this access id may sign in\n"},
      {"POST /quorvane-api/v2/auth",
       404,
       "",
       {},
       "hint: the vault answered 404 to its sign-in: check that the appliance hosts the vault's "
       "services\n"},
      {"POST /nothing-here",
       404,
       "/ui/",
       {},
       "hint: the appliance answered 404 to its sign-in: -hm-url should be the appliance's base "
       "URL, and its path \"/ui\" goes before every call's; check it\n"},
      {"POST /quorvane-api/v2/auth", 500, "", {}, ""},
  };
  // The working replies, put back after each case because `peers` keeps the refusal otherwise. A
  // refused appliance sign-in left in place would end the vault cases before they reached the
  // vault. "/nothing-here" has no entry and needs none.
  const std::map<std::string, CannedReply> signIns = {
      {"POST /api/v1/auth/tokens/", jsonReply(200, R"({"jwt":"hm-jwt-secret"})")},
      {"POST /quorvane-api/v2/auth", jsonReply(200, R"({"token":"t-vault-secret"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + std::to_string(c.status));
    peers.on(c.route, jsonReply(c.status, R"({"error":"refused"})"));
    urlSuffix = c.suffix;
    const RunOutcome outcome = runWith(c.extra);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out.find("hint:"), std::string::npos);
    if (auto found = signIns.find(c.route); found != signIns.end()) {
      peers.on(c.route, found->second);
    }
  }
}

TEST_F(RunTest, RefusedAdminAssociationEndsTheRun) {
  // The second argument counts the calls to this route, starting at 1. The first call links the
  // SSO role and succeeds; the second links the admin role and is refused.
  peers.on("POST /quorvane-api/v2/assoc-role-am", [](const RecordedRequest&, int call) {
    return call == 1 ? jsonReply(200, "{}") : jsonReply(404, R"({"error":"no role admin"})");
  });
  const RunOutcome outcome = runWith({});
  EXPECT_EQ(outcome.out, lines({kApplianceLines,
                                "successfully got quorvane token \n"
                                "successfully create new JWT auth method with access-id  p-sso\n"
                                "successfully create role  SSO\n"
                                "successfully create association role auth method  SSO p-sso\n"
                                "fail to create role error: can't create association: "
                                "{\"error\":\"no role admin\"}\n"}));
  EXPECT_EQ(outcome.status, kExitFailure);
}

// settingsFor compares the option with "true" exactly, so "True" leaves the rotation off without
// any error. rfind with position 0 is a test for a prefix: the key listing must follow directly on
// the sign-in, with no rotation line between them.
TEST_F(RunTest, NoRotationUnlessExactlyTrue) {
  const RunOutcome outcome = runWith({"-hm-rotate-key", "True", "-qvn-am-name="});
  EXPECT_TRUE(peers.requestsTo("POST /api/v1/auth/rotate-auth-key").empty());
  EXPECT_EQ(outcome.out.rfind("got harnwell token, \nsuccessfully list Auth Key \n", 0), 0u);
}

TEST_F(RunTest, StepsAfterTheRestartAreAllAttempted) {
  peers.on("POST /api/v1/system/services/restart", jsonReply(500, ""));
  // Call 1 is the administrator's sign-in before the restart and has to succeed for the run to get
  // this far. Later calls are the gateway administrator's and are refused.
  peers.on("POST /quorvane-api/v2/auth", [](const RecordedRequest&, int call) {
    return call == 1 ? jsonReply(200, R"({"token":"t-admin"})") : jsonReply(401, "");
  });
  peers.on("POST /quorvane-console/api/item/key", jsonReply(500, "{}"));
  const RunOutcome outcome = runWith({"-qvn-key-name", "k1"});
  const std::string tail = outcome.out.substr(outcome.out.find("restarting Harnwell\n"));
  EXPECT_EQ(tail,
            "restarting Harnwell\n"
            "fail to restart Harnwell  Unexpected StatusCode 500, \n"
            "fail to get gateway admin quorvane token  authentication failed: \n"
            "fail to create protection key  k1 Unexpected StatusCode 500, {}\n"
            "successfully set gateway url \n"
            "successfully set access permissions for gateway admin group \n");
  EXPECT_EQ(outcome.status, kExitFailure);
  // When the protection key cannot be created, the step that makes it the default is skipped and
  // prints no line, while the gateway URL and the access permissions are still attempted.
  EXPECT_TRUE(peers.requestsTo("PUT /quorvane-console/config/default").empty());
  // The calls after a failed gateway sign-in carry the empty token.
  const auto general = peers.requestsTo("GET /quorvane-console/config/general");
  ASSERT_EQ(general.size(), 1u);
  // "Bearer " and the empty token; the server drops the trailing blank as HTTP allows.
  EXPECT_EQ(general[0].header("Authorization"), "Bearer");
}

TEST_F(RunTest, EmptyGroupEndsAfterTheGatewayUrl) {
  const RunOutcome outcome = runWith({"-hm-group="});
  // 30 is the length of the expected line with its blank and newline, so the two must change
  // together. Comparing the end of the output shows that nothing is printed after this line.
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - 30), "successfully set gateway url \n");
  EXPECT_TRUE(peers.requestsTo("POST /quorvane-console/config/allowed_access").empty());
  EXPECT_EQ(outcome.status, kExitSuccess);
}

TEST_F(RunTest, JsonEventsOfACompleteRun) {
  const RunOutcome outcome = runWith({"-json", "-qvn-key-name", "k1"});
  EXPECT_EQ(outcome.status, kExitSuccess);
  std::vector<std::string> steps;
  nlohmann::json ids = nlohmann::json::object();
  std::map<std::string, const Step*> planned;
  // Maps step names to pointers into the plan, which are used after this loop, so what thePlan()
  // returns has to outlive it.
  for (const Step& step : thePlan()) planned[std::string(step.name)] = &step;
  const std::vector<nlohmann::json> parsed = events(outcome.out);
  ASSERT_FALSE(parsed.empty());
  EXPECT_EQ(parsed[0]["type"], "start");
  EXPECT_EQ(parsed[0]["target"], peers.url());
  for (const nlohmann::json& event : parsed) {
    EXPECT_EQ(event["schema"], 1);
    if (event["type"] == "start" || event["type"] == "restart_wait") continue;
    if (event["type"] == "step") {
      steps.push_back(event["step"]);
      // at() throws for a name the plan does not contain, so an event with an unknown step fails
      // the test here.
      const Step* step = planned.at(event["step"]);
      EXPECT_EQ(event["changes"], step->changes);
      EXPECT_EQ(event["after_restart"], step->afterRestart);
      EXPECT_TRUE(event["ok"].get<bool>()) << event;
      EXPECT_GE(event["elapsed_ms"].get<int>(), 0);
      // Steps report ids at different points of the run; they are merged into one object and
      // compared as a whole below, which also catches an id nobody expected.
      if (event.contains("ids")) ids.update(event["ids"]);
    } else if (event["type"] == "health_check") {
      // The fake peers are healthy at the first poll, so a poll number other than 1 would mean an
      // unneeded second try.
      EXPECT_EQ(event["poll"], 1);
      EXPECT_TRUE(event["ok"].get<bool>());
    } else {
      // Whatever was not handled above must be the summary. A new event type fails here until the
      // test gets a branch for it.
      EXPECT_EQ(event["type"], "summary");
      EXPECT_EQ(event["mode"], "run");
      EXPECT_EQ(event["exit_status"], 0);
      EXPECT_EQ(event["failed_steps"], nlohmann::json::array());
    }
  }
  EXPECT_EQ(steps,
            (std::vector<std::string>{
                "appliance-sign-in", "auth-key-rotation", "auth-key-listing", "vault-sign-in",
                "sso-auth-method", "sso-role", "sso-role-association", "sso-admin-association",
                "gateway-admin-lookup", "gateway-admin-key-reset", "gateway-connection",
                "gateway-configuration", "restart", "gateway-admin-sign-in", "protection-key",
                "default-protection-key", "gateway-url", "gateway-admin-group"}));
  EXPECT_EQ(ids,
            nlohmann::json::parse(R"({"sso_access_id":"p-sso","gateway_admin_access_id":"p-gw",)"
                                  R"("connection_id":"c1","customer_fragment_id":"cf1"})"));
  // With -json the wait for the restart is reported as an event, so standard error stays empty,
  // whereas a text run writes kWaitLine there.
  EXPECT_EQ(outcome.err, "");
}

TEST_F(RunTest, JsonEventsOfFailures) {
  peers.on("PATCH /api/v1/configs/quorvane", jsonReply(500, R"({"error":"boom"})"));
  RunOutcome outcome = runWith({"-json"});
  EXPECT_EQ(outcome.status, kExitFailure);
  std::vector<nlohmann::json> parsed = events(outcome.out);
  ASSERT_GE(parsed.size(), 2u);
  // "time" changes from run to run and "schema" is checked in the test above, so both are removed.
  // elapsed_ms also varies and is copied from the event into the expected text. All other members
  // are compared exactly, and an additional one would fail the test.
  parsed[parsed.size() - 2].erase("time");
  parsed[parsed.size() - 2].erase("schema");
  EXPECT_EQ(parsed[parsed.size() - 2],
            nlohmann::json::parse(
                R"({"type":"step","step":"gateway-configuration","ok":false,)"
                R"("changes":"points the appliance's vault configuration at the gateway )"
                R"(connection and the SSO auth method","after_restart":false,)"
                R"("error":"Unexpected StatusCode 500, {\"error\":\"boom\"}",)"
                R"("elapsed_ms":)" +
                std::to_string(parsed[parsed.size() - 2]["elapsed_ms"].get<int>()) + "}"));
  EXPECT_EQ(parsed.back()["failed_steps"], nlohmann::json::parse(R"(["gateway-configuration"])"));
  EXPECT_EQ(parsed.back()["exit_status"], 1);

  outcome = runWith({"-json", "-hm-pass="});
  EXPECT_EQ(outcome.status, kExitUsage);
  parsed = events(outcome.out);
  // A missing option still gives a full stream: the start, a failed "options" step, the usage
  // error and a summary with status 2. An unknown option, as CommandLineMistakes shows, gives the
  // usage error alone.
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0]["type"], "start");
  EXPECT_EQ(parsed[1]["step"], "options");
  EXPECT_EQ(parsed[1]["error"], "missing hm-pass");
  EXPECT_EQ(parsed[2]["type"], "usage_error");
  EXPECT_EQ(parsed[2]["kind"], "missing-option");
  EXPECT_EQ(parsed[2]["message"], "missing hm-pass");
  EXPECT_EQ(parsed[2]["hint"], "required but not given: -hm-pass (or -hm-pass-file)");
  EXPECT_EQ(parsed[3]["exit_status"], 2);
}

// The run and the check execute one plan: the same steps under the same names, and the check
// finds something for every step the run takes.
TEST_F(RunTest, RunAndCheckReportTheSameSteps) {
  std::vector<std::string> ran;
  for (const nlohmann::json& event : events(runWith({"-json", "-qvn-key-name", "k1"}).out)) {
    if (event["type"] == "step") ran.push_back(event["step"]);
  }
  std::vector<std::string> checked;
  for (const nlohmann::json& event :
       events(runWith({"-json", "-check", "-qvn-key-name", "k1"}).out)) {
    if (event["type"] != "check") continue;
    // The check may report several findings for one step in a row, which count once here. Only
    // neighbours are merged: a step that came back later would be listed twice and no longer match
    // the run.
    if (checked.empty() || checked.back() != event["step"]) checked.push_back(event["step"]);
    EXPECT_TRUE(event.contains("changes") && event.contains("after_restart")) << event;
  }
  EXPECT_EQ(checked, ran);
}

TEST_F(RunTest, ObserverIsToldOfEachStepOfARun) {
  peers.on("POST /api/v1/auth/tokens/", jsonReply(500, "{}"));
  RecordingObserver recording;
  observer = &recording;
  EXPECT_EQ(runWith({}).status, kExitFailure);
  EXPECT_EQ(recording.calls, (std::vector<std::string>{"started", "appliance-sign-in",
                                                       "appliance-sign-in failed", "ended 1"}));

  // The check tells the observer nothing, not even when it fails at the same refused sign-in as
  // the run before it.
  recording.calls.clear();
  EXPECT_EQ(runWith({"-check"}).status, kExitFailure);
  EXPECT_TRUE(recording.calls.empty());
}

// A creation refused for another reason than a conflict keeps the working connection.
TEST_F(RunTest, GatewayConnectionIsReplacedOnlyOnAConflict) {
  const std::string connections = "/api/v1/connectionmgmt/services/quorvane/connections";
  peers.on("POST " + connections, jsonReply(500, R"({"error":"busy"})"));
  RunOutcome outcome = runWith({});
  EXPECT_EQ(outcome.status, kExitFailure);
  EXPECT_NE(outcome.out.find("fail to create a gateway connection error: Unexpected StatusCode "
                             "500, {\"error\":\"busy\"}\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_TRUE(peers.requestsTo("DELETE " + connections + "/c1").empty());
  // The configuration is not touched either, so the appliance goes on using the connection it
  // already has.
  EXPECT_TRUE(peers.requestsTo("PATCH /api/v1/configs/quorvane").empty());

  peers.on("DELETE " + connections + "/c1", jsonReply(204, ""));
  // The count goes on from the first run, whose refused creation was call 1. Call 2 is this run's
  // first attempt and meets the conflict; call 3 comes after the deletion and succeeds. A
  // condition of call == 1 would never be met here.
  peers.on("POST " + connections, [](const RecordedRequest&, int call) {
    return call == 2 ? jsonReply(409, R"({"error":"exists"})") : jsonReply(201, "{}");
  });
  outcome = runWith({});
  EXPECT_EQ(outcome.status, kExitSuccess) << outcome.out;
  EXPECT_EQ(peers.requestsTo("DELETE " + connections + "/c1").size(), 1U);
}

TEST_F(RunTest, VerboseTracesEveryExchangeOnStandardErrorOnly) {
  // Makes one call fail with a body that holds a key, so the trace has something to mask. It is
  // set before both runs because their standard outputs are compared.
  peers.on("POST /quorvane-console/api/item/key", jsonReply(500, R"({"api_key":"k-secret"})"));
  const RunOutcome plain = runWith({"-qvn-key-name", "k1"});
  // The request log and the connection count also include the plain run, so the state before the
  // traced run is noted and subtracted below.
  const std::size_t before = peers.requests().size();
  const auto connectionsBefore = static_cast<std::size_t>(peers.connectionsAccepted());
  const RunOutcome traced = runWith({"-qvn-key-name", "k1", "-verbose"});
  EXPECT_EQ(traced.out, plain.out);
  EXPECT_EQ(plain.err, testing::kWaitLine);
  std::size_t exchanges = 0;
  std::size_t connections = 0;
  for (std::size_t at = traced.err.find("trace: "); at != std::string::npos;
       at = traced.err.find("trace: ", at + 1)) {
    // An exchange line has one blank after "trace:", a detail line below it has three. The numbers
    // 9 and 19 are the lengths of the texts compared with, and must follow any change to them.
    if (traced.err.compare(at, 9, "trace:   ") != 0) ++exchanges;
    if (traced.err.compare(at, 19, "trace:   connected ") == 0) ++connections;
  }
  // One line per exchange, and the address of each new connection below its exchange.
  EXPECT_EQ(exchanges, peers.requests().size() - before) << traced.err;
  // Compared separately from the exchanges, since one connection may carry several of them.
  EXPECT_EQ(connections, static_cast<std::size_t>(peers.connectionsAccepted()) - connectionsBefore)
      << traced.err;
  EXPECT_NE(traced.err.find("trace: POST " + peers.url() +
                            "/quorvane-console/api/item/key?item_name=k1&"),
            std::string::npos);
  EXPECT_NE(traced.err.find("-> 500 in "), std::string::npos);
  EXPECT_NE(traced.err.find(R"(trace:   body: {"api_key":"******"})"), std::string::npos);
}

TEST_F(RunTest, CommandLineMistakes) {
  // No mandatory option is given at all, yet only the first missing one is named.
  RunOutcome outcome = runWith({}, false);
  EXPECT_EQ(outcome.out, "missing hm-user-name\n");
  EXPECT_EQ(outcome.status, kExitUsage);

  // An empty value counts as not given. It comes after the valid -hm-pass that runWith adds and
  // overrides it.
  outcome = runWith({"-hm-pass="});
  EXPECT_EQ(outcome.out, "missing hm-pass\n");
  EXPECT_EQ(outcome.err, "hint: required but not given: -hm-pass (or -hm-pass-file)\n");
  EXPECT_EQ(outcome.status, kExitUsage);

  // An unknown option is reported on standard error together with the usage text and leaves
  // standard output empty, unlike a missing option, whose message goes to standard output.
  outcome = runWith({"-bogus"});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "flag provided but not defined: -bogus\n" + usageText("hnctl"));
  EXPECT_EQ(outcome.status, kExitUsage);

  // The hint comes after the usage text, where it is seen; with -json the error is an event.
  outcome = runWith({"-json", "-hm-rotate-kye=false"});
  EXPECT_EQ(outcome.err, "flag provided but not defined: -hm-rotate-kye\n" + usageText("hnctl") +
                             "hint: did you mean -hm-rotate-key?\n");
  std::vector<nlohmann::json> parsed = events(outcome.out);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["type"], "usage_error");
  EXPECT_EQ(parsed[0]["kind"], "unknown-option");
  EXPECT_EQ(parsed[0]["message"], "flag provided but not defined: -hm-rotate-kye");
  EXPECT_EQ(parsed[0]["hint"], "did you mean -hm-rotate-key?");
  EXPECT_EQ(outcome.status, kExitUsage);

  // An argument quoted in a usage error cannot drive the terminal.
  outcome = runWith({"-\x1b]0;owned\x07"});
  EXPECT_EQ(outcome.err.rfind(
                "flag provided but not defined: -\\u001b]0;owned\\u0007\nUsage of hnctl:\n", 0),
            0u)
      << outcome.err;

  // Asking for help is a success, though the text goes to standard error just as it does for a
  // mistake.
  outcome = runWith({"-h"});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("Usage of hnctl:\n", 0), 0u);
  EXPECT_EQ(outcome.status, kExitSuccess);
  // Covers every command line in this test: none of them may reach a peer.
  EXPECT_TRUE(peers.requests().empty());
}

// Reads in binary mode, so the bytes are compared as they stand on disk. A file that cannot be
// opened gives an empty string and no error, so a search for secrets in it proves something only
// once the record is known to exist.
std::string slurpFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The run record of the appliance the tests run against, in the test's own state folder.
class RecordedRunTest : public RunTest {
 protected:
  // Makes runWith leave the state folder alone, so that a run finds what an earlier run, or
  // recorded(), wrote in the same test.
  RecordedRunTest() { keepRecords = true; }
  std::filesystem::path folder() const {
    auto found = record::stateDirectory(record::processEnvironment());
    // error() is reached only when the expectation fails, because the message after the macro is
    // evaluated in the failing branch alone.
    EXPECT_TRUE(found) << found.error().text;
    return found ? *found : std::filesystem::path();
  }
  std::optional<record::LastRun> lastRun() const {
    // The plain URL finds the record even when a run was given a trailing "/", because
    // recordedAppliance removes the slash before the record is named. Both an absent record and
    // one that cannot be read come back as nullopt, but the second also fails the test.
    auto last = record::readLastRun(folder(), peers.url());
    EXPECT_TRUE(last) << last.error().text;
    return last ? *last : std::nullopt;
  }
  // A finished record of an earlier run that completed `steps` and ended with `outcome`.
  void recorded(const std::vector<std::string>& steps, record::Outcome outcome,
                const std::string& step = "", std::string group = "admin") {
    // These are the four compared options with the values runWith leaves in place, so the check
    // finds the options unchanged. All four must be there, as an absent one counts as different;
    // another `group` is how a test makes them differ. The held record goes out of scope at the
    // end, which frees it for the run under test.
    auto held = record::HeldRecord::open(folder(), peers.url(),
                                         {{"hm-group", std::move(group)},
                                          {"qvn-am-name", "SSO"},
                                          {"qvn-key-name", ""},
                                          {"qvn-role-name", "SSO"}},
                                         "0.0.0");
    // ASSERT_ in a helper returns from the helper only: the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(held) << held.error().text;
    for (const std::string& name : steps) ASSERT_TRUE(held->stepCompleted(name));
    // The last argument is the signal that ended the run, given only for an interruption.
    ASSERT_TRUE(held->finish(outcome, step, outcome == record::Outcome::kInterrupted ? 15 : 0));
  }
  // The last event of a check is its summary. The rotation is asked for explicitly, so advice to
  // turn it off can only come from the record.
  nlohmann::json checkSummary() {
    const RunOutcome checked = runWith({"-check", "-json", "-hm-rotate-key=true"});
    return events(checked.out).back();
  }
};

TEST_F(RecordedRunTest, RunKeepsItsRecordWithoutSecrets) {
  // The trailing slash is there to show that the record keeps the URL without it.
  urlSuffix = "/";
  ASSERT_EQ(runWith({}).status, kExitSuccess);
  const auto last = lastRun();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->outcome, record::Outcome::kComplete);
  EXPECT_EQ(last->options.at("hm-url"), peers.url());
  EXPECT_EQ(last->options.at("hm-group"), "admin");
  std::vector<std::string> steps;
  for (const auto& step : last->steps) steps.push_back(step.name);
  EXPECT_EQ(steps.front(), "appliance-sign-in");
  EXPECT_EQ(steps.back(), "gateway-admin-group");
  const std::string text = slurpFile(folder() / record::recordFileName(peers.url()));
  for (const char* secret : {"hm-pass-secret", "admin-key-secret", "t-vault-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  // A failed run says where it failed.
  peers.on("POST /quorvane-api/v2/auth", jsonReply(500, "{}"));
  // The rotation has to be off: the record of the first run contains the SSO step, so a run with
  // the rotation on would stop before the vault sign-in that is meant to fail here.
  ASSERT_EQ(runWith({"-hm-rotate-key=false"}).status, kExitFailure);
  EXPECT_EQ(lastRun()->outcome, record::Outcome::kFailed);
  EXPECT_EQ(lastRun()->step, "vault-sign-in");
}

// A second run against an appliance whose record another run holds stops before it sends
// anything, with the record's own line on standard error.
TEST_F(RecordedRunTest, HeldRecordStopsTheRunBeforeAnyRequest) {
  // Stays in scope to the end of the test, so each run below finds the record taken, although the
  // holder is this same process.
  auto held = record::HeldRecord::open(folder(), peers.url(), {}, "0.0.0");
  ASSERT_TRUE(held) << held.error().text;
  // The process id and the start time differ each time, so the expected line is built from what
  // the held record itself says.
  const std::string line = "another hnctl run (pid " + std::to_string(held->contents().pid) +
                           ", started " + held->contents().started + ") holds " + peers.url() +
                           ": wait for it to end\n";

  RunOutcome outcome = runWith({});
  EXPECT_EQ(outcome.status, kExitFailure);
  EXPECT_EQ(outcome.err, line);
  EXPECT_EQ(outcome.out, "");

  outcome = runWith({"-json"});
  EXPECT_EQ(outcome.status, kExitFailure);
  EXPECT_EQ(outcome.err, line);
  const auto parsed = events(outcome.out);
  // Three events: the start, a failed step called "record", which is not a step of the plan, and
  // the summary that names it.
  ASSERT_EQ(parsed.size(), 3u) << outcome.out;
  EXPECT_EQ(parsed[1]["step"], "record");
  EXPECT_EQ(parsed[1]["ok"], false);
  EXPECT_EQ(parsed[1]["error"], line.substr(0, line.size() - 1));
  EXPECT_EQ(parsed[2]["failed_steps"], nlohmann::json::array({"record"}));
  // Has to come before the check below, which does talk to the peers.
  EXPECT_TRUE(peers.requests().empty());

  // The check reads past the lock and writes nothing.
  EXPECT_EQ(runWith({"-check"}).err, "");
}

// With the rotation on, a run stops before anything is sent when the last recorded run started
// the SSO auth method: a new key would strand single sign-on.
TEST_F(RecordedRunTest, RotationAfterTheSsoStepStopsBeforeAnyRequest) {
  const std::string line = std::string(kRotationStrandsSso) + "\n";
  struct Case {
    std::vector<std::string> steps;
    record::Outcome outcome;
    std::string step;
    bool stops;
  };
  const std::vector<std::string> beforeSso = {"appliance-sign-in", "auth-key-rotation",
                                              "auth-key-listing", "vault-sign-in"};
  std::vector<std::string> pastSso = beforeSso;
  pastSso.push_back("sso-auth-method");
  // The first row stops because the run ended in the SSO step, the second and third because that
  // step is among the completed ones. The fourth ended before it, so a new key strands nothing.
  // That row must stay last: its run sends requests, and the rows that stop expect the request log
  // of the whole test to be empty.
  const Case cases[] = {
      {beforeSso, record::Outcome::kInterrupted, "sso-auth-method", true},
      {pastSso, record::Outcome::kComplete, "", true},
      {pastSso, record::Outcome::kFailed, "sso-role", true},
      {beforeSso, record::Outcome::kFailed, "vault-sign-in", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Removes the record of the previous case, so that only the one written next can decide.
    std::filesystem::remove_all(folder());
    recorded(c.steps, c.outcome, c.step);
    const RunOutcome outcome = runWith({});
    if (!c.stops) {
      EXPECT_EQ(outcome.status, kExitSuccess) << outcome.out;
      continue;
    }
    EXPECT_EQ(outcome.status, kExitFailure);
    // This line goes to standard output, unlike the one about a held record, which goes to
    // standard error.
    EXPECT_EQ(outcome.out, line);
    EXPECT_TRUE(peers.requests().empty());
    // The record still shows the earlier run.
    EXPECT_EQ(lastRun()->outcome, c.outcome);
  }

  // The record now is the one left by the complete run of the last case. It includes the SSO step,
  // so this run stops as well.
  const RunOutcome json = runWith({"-json"});
  const auto parsed = events(json.out);
  ASSERT_EQ(parsed.size(), 3u) << json.out;
  EXPECT_EQ(parsed[1]["step"], "auth-key-rotation");
  EXPECT_EQ(parsed[1]["error"], kRotationStrandsSso);
  EXPECT_EQ(parsed[2]["failed_steps"], nlohmann::json::array({"auth-key-rotation"}));

  // The same record stops nothing when the rotation is off, since the vault then keeps trusting a
  // key the appliance still has.
  EXPECT_EQ(runWith({"-hm-rotate-key=false"}).status, kExitSuccess);
}

// The check reports the recorded run and recommends what to do next; a damaged record counts as
// no completed run.
TEST_F(RecordedRunTest, CheckReadsTheRecordAndRecommendsTheNextCommand) {
  // A fresh appliance: nothing found would stop a run.
  peers.on("POST /quorvane-api/v2/get-auth-method", [](const RecordedRequest& r, int) {
    // Only the gateway administrator's auth method exists; a lookup of any other name gets 404, so
    // the check finds no SSO auth method left from before.
    return r.body.find(R"("name":"Gateway-Admin")") != std::string::npos
               ? jsonReply(200, R"({"auth_method_access_id":"p-gw"})")
               : jsonReply(404, R"({"error":"auth method not found"})");
  });
  peers.on("GET /api/v1/connectionmgmt/services/quorvane/connections",
           jsonReply(200, R"({"total":0,"resources":[]})"));
  nlohmann::json summary = checkSummary();
  EXPECT_EQ(summary["last_run"]["outcome"], "none");
  EXPECT_EQ(summary["in_place"], false);
  // No arguments are recommended, although the rotation is on: without a recorded SSO step a new
  // key strands nothing.
  EXPECT_EQ(summary["next"],
            (nlohmann::json{{"action", "run"}, {"args", nlohmann::json::array()}}));

  // Ended in sso-role with sso-auth-method completed, so running again with the rotation on would
  // be stopped; the advice therefore carries -hm-rotate-key=false.
  recorded({"appliance-sign-in", "auth-key-rotation", "auth-key-listing", "vault-sign-in",
            "sso-auth-method"},
           record::Outcome::kInterrupted, "sso-role");
  summary = checkSummary();
  EXPECT_EQ(summary["last_run"]["outcome"], "interrupted");
  EXPECT_EQ(summary["last_run"]["step"], "sso-role");
  EXPECT_EQ(summary["last_run"]["same_options"], true);
  EXPECT_EQ(summary["in_place"], false);
  EXPECT_EQ(summary["next"],
            (nlohmann::json{{"action", "run"},
                            {"args", nlohmann::json::array({"-hm-rotate-key=false"})}}));
  RunOutcome checked = runWith({"-check", "-hm-rotate-key=true"});
  EXPECT_NE(checked.out.find("check last run: interrupted during sso-role, "), std::string::npos)
      << checked.out;
  EXPECT_TRUE(checked.out.ends_with("check: next: run again with -hm-rotate-key=false\n"))
      << checked.out;

  // Takes the place of the interrupted record. The run is complete, but its group "other-group" is
  // not the "admin" the check uses, so same_options is false.
  recorded({}, record::Outcome::kComplete, "", "other-group");
  summary = checkSummary();
  EXPECT_EQ(summary["last_run"]["outcome"], "complete");
  EXPECT_EQ(summary["last_run"]["same_options"], false);

  // The temporary stream is closed at the end of this statement, so the damaged text is on disk
  // before the check reads it.
  std::ofstream(folder() / record::recordFileName(peers.url()), std::ios::trunc) << "{not json";
  summary = checkSummary();
  EXPECT_EQ(summary["last_run"]["outcome"], "unreadable");
  EXPECT_NE(summary["last_run"]["error"].get<std::string>().find("damaged"), std::string::npos);
  EXPECT_EQ(summary["in_place"], false);
  checked = runWith({"-check"});
  EXPECT_NE(checked.out.find("check last run: unknown, the record cannot be read: the run record "),
            std::string::npos)
      << checked.out;

  // A failure that would stop a run comes first.
  peers.on("POST /quorvane-api/v2/auth", jsonReply(401, "{}"));
  checked = runWith({"-check"});
  EXPECT_TRUE(checked.out.ends_with("check: next: fix what stops a run, then run again\n"))
      << checked.out;
  // The check wrote nothing.
  EXPECT_EQ(slurpFile(folder() / record::recordFileName(peers.url())), "{not json");
}

}  // namespace
}  // namespace hn
