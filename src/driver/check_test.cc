// The plan executed as the read-only check against a scripted appliance in the states an
// administrator meets: nothing provisioned yet, provisioned by an earlier run, provisioned with a
// key the appliance no longer has, and restarting.
#include <gtest/gtest.h>

#include "driver/console_view.h"
#include "driver/execute.h"
#include "driver/fake_peers_test.h"
#include "driver/json_view.h"
#include "driver/run_settings.h"

namespace hn {
namespace {

using testing::CannedReply;
using testing::FakePeers;
using testing::jsonReply;
using testing::RecordedRequest;

// Base64 of the key set {"keys":[{"crv":"P-256","kty":"EC","x":"AAAA","y":…}]}: the key the fake
// appliance lists, and an older one.
constexpr const char* kCurrentKeySet =
    "eyJrZXlzIjpbeyJjcnYiOiJQLTI1NiIsImt0eSI6IkVDIiwieCI6IkFBQUEiLCJ5IjoiQkJCQiJ9XX0=";
// Given to provisioned() to make the SSO auth method trust a key other than the one the fake
// appliance lists.
constexpr const char* kOldKeySet =
    "eyJrZXlzIjpbeyJjcnYiOiJQLTI1NiIsImt0eSI6IkVDIiwieCI6IkFBQUEiLCJ5IjoiT0xEIn1dfQ==";

// The exit status the check returns, and all the text the chosen view wrote.
struct Checked {
  int status;
  std::string out;
};

// Returns the same prior run on each call, so a test decides what the check learns about the last
// run, whatever is recorded on the machine.
class FixedHistory final : public RunHistory {
 public:
  explicit FixedHistory(PriorRun last) : last_(std::move(last)) {}
  PriorRun lastRun() const override { return last_; }

 private:
  PriorRun last_;
};

// The check never sleeps; a sleep would be a fault.
class NoSleep final : public Sleeper {
 public:
  // Returns at once after recording the failure, so the rest of the test still runs.
  void sleepFor(std::chrono::milliseconds) override { ADD_FAILURE() << "the check slept"; }
};

// A complete last run with the same option values (the true). This is the one history here that
// lets in_place become true.
const FixedHistory kCompleted({PriorRun::Outcome::kComplete, "", "t0", true, {}, {}});

class CheckTest : public ::testing::Test {
 protected:
  // Answers the SSO look-up with `ssoMethod` (a 404 when empty), the Gateway-Admin one as found.
  void ssoMethod(const std::string& reply) {
    // Both look-ups post to the same route, so one handler serves them and tells them apart by the
    // name in the body. The reply is captured by value because the handler is called after this
    // function has returned.
    peers.on("POST /quorvane-api/v2/get-auth-method", [reply](const RecordedRequest& r, int) {
      if (r.body.find(R"("name":"Gateway-Admin")") != std::string::npos) {
        return jsonReply(200, R"({"auth_method_access_id":"p-gw"})");
      }
      return reply.empty() ? jsonReply(404, R"({"error":"auth method not found"})")
                           : jsonReply(200, reply);
    });
  }

  // Sets up what an earlier run leaves behind. The access id p-sso appears both in the auth method
  // and in the gateway configuration, and the configuration names connection c1. The key set goes
  // into the JSON text unescaped, which works because base64 has no character that needs escaping.
  void provisioned(const char* keySet) {
    ssoMethod(R"({"auth_method_access_id":"p-sso","access_info":{"oauth2_access_rules":)"
              R"({"jwks_json_data":")" +
              std::string(keySet) + R"(","unique_identifier":"sub"}}})");
    peers.on("GET /api/v1/configs/quorvane",
             jsonReply(200, R"({"gateway_connection_id":"c1","sso_access_id":"p-sso",)"
                            R"("customer_fragment_ids":["cf1"]})"));
  }

  // Runs the whole plan in check mode and returns its status and output. Options, secrets and plan
  // state are built anew on each call, so a test can check several times with different settings;
  // only the peers and the HTTP client carry over. The rotation is passed as option text and is on
  // unless a test says "false".
  Checked check(bool json, std::string rotate = "true",
                const RunHistory& history = noRunHistory()) {
    Options options;
    options.hmUserName = "admin";
    options.hmPass = "hm-pass-secret";
    options.hmUrl = peers.url();
    options.qvnAdminAccessId = "p-admin";
    options.qvnAdminAccessKey = "admin-key-secret";
    options.qvnKeyName = "k1";
    options.hmRotateKey = std::move(rotate);
    StringOutput out;
    redact::Secrets secrets;
    ConsoleView consoleView(out, "dumb");
    JsonView jsonView(out, secrets);
    // Both views write to the same output, but only the chosen one is used. The cast is needed
    // because the two arms of the conditional have unrelated types and need the common base.
    RunView& view = json ? static_cast<RunView&>(jsonView) : consoleView;
    Appliance appliance{client, options.hmUrl, options.hmUserName, options.hmPass, {}};
    NoSleep sleeper;
    PlanState state(options, settingsFor(options), appliance, sleeper, view, secrets);
    const int status = Execution(thePlan(), state, view).check(history);
    return {status, out.text()};
  }

  // Only sign-ins, reads and look-ups went out.
  void expectNothingChanged() {
    // The peers keep the requests of the whole test, so one call at the end covers each check made
    // before it.
    for (const RecordedRequest& request : peers.requests()) {
      const std::string route = testing::routeOf(request);
      // The method alone does not decide: the sign-ins and look-ups are POSTs too, so those four
      // routes are named. Any other POST, such as one that rotates or creates something, fails the
      // test.
      const bool allowed = request.method == "GET" || route == "POST /api/v1/auth/tokens/" ||
                           route == "POST /quorvane-api/v2/auth" ||
                           route == "POST /quorvane-api/v2/get-auth-method" ||
                           route == "POST /quorvane-api/v2/describe-item";
      EXPECT_TRUE(allowed) << route;
    }
  }

  FakePeers peers;
  HttpClient client{testing::testHttpSettings()};
};

TEST_F(CheckTest, FreshApplianceReportsWhatARunWouldCreate) {
  // The empty text makes the SSO look-up answer 404, while the Gateway-Admin method is still
  // found.
  ssoMethod("");
  peers.on("GET /api/v1/connectionmgmt/services/quorvane/connections",
           jsonReply(200, R"({"total":0,"resources":[]})"));
  // A 404 here is what turns the protection key line into "absent; a run creates it".
  peers.on("POST /quorvane-api/v2/describe-item", jsonReply(404, R"({"error":"item not found"})"));

  const Checked checked = check(false);

  // Things that do not exist yet do not stop a run, so the status is 0.
  EXPECT_EQ(checked.status, 0);
  // The full text is compared, which also fixes the order of the lines and rules out extra ones.
  // The rotation line appears because check() leaves the rotation on by default.
  EXPECT_EQ(checked.out,
            "check appliance sign-in: signed in as \"admin\"\n"
            "check auth key rotation: a run rotates the appliance's auth key (-hm-rotate-key is "
            "true)\n"
            "check auth key: 1 listed; a run rotates it first (-hm-rotate-key is true)\n"
            "check vault sign-in: signed in with access id \"p-admin\"\n"
            "check SSO auth method \"SSO\": not found; a run creates it\n"
            "check SSO role \"SSO\": a run sets it\n"
            "check SSO role association \"SSO\": a run sets it\n"
            "check SSO admin role association: a run sets it\n"
            "check Gateway-Admin auth method: present, access id p-gw\n"
            "check Gateway-Admin API key: a run resets it\n"
            "check gateway connection: none listed; a run registers one\n"
            "check gateway configuration: names no connection; a run points it at the gateway "
            "connection\n"
            "check gateway health: answers\n"
            "check console health: answers\n"
            "check API health: answers\n"
            "check Gateway-Admin sign-in: a run signs in with the API key it resets\n"
            "check protection key \"k1\": absent; a run creates it\n"
            "check default protection key \"k1\": a run sets it\n"
            "check gateway URL: a run sets it\n"
            "check gateway admin group \"admin\": a run sets it\n"
            "check last run: none recorded on this machine\n"
            "check: nothing found would stop a run\n"
            "check: next: run again with the same options\n");
  expectNothingChanged();
}

TEST_F(CheckTest, ProvisionedApplianceIsInPlaceAndARotationWouldStopARun) {
  provisioned(kCurrentKeySet);

  // The rotation is off, so the key the auth method trusts stays the appliance's key.
  Checked checked = check(true, "false", kCompleted);
  EXPECT_EQ(checked.status, 0);
  EXPECT_NE(checked.out.find(R"({"type":"check","step":"sso-auth-method","ok":true,)"
                             R"("state":"current-key",)"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find(R"("state":"gateway-admin")"), std::string::npos);
  EXPECT_NE(checked.out.find(R"("state":"names-connection")"), std::string::npos);
  // The check cannot read the gateway URL back, so its state is unknown, yet ok is true because
  // that stops no run.
  EXPECT_NE(
      checked.out.find(R"({"type":"check","step":"gateway-url","ok":true,"state":"unknown",)"
                       R"("detail":"gateway URL: a run sets it",)"
                       R"("changes":"sets the vault's gateway URL to the appliance's gateway",)"
                       R"("after_restart":true,)"),
      std::string::npos)
      << checked.out;
  // in_place is true although some states are unknown: the completed last run with the same
  // options vouches for them.
  EXPECT_NE(
      checked.out.find(R"({"type":"summary","mode":"check","exit_status":0,)"
                       R"("in_place":true,"failed_steps":[],"last_run":{"outcome":"complete",)"
                       R"("step":"","at":"t0","same_options":true},)"),
      std::string::npos)
      << checked.out;

  // What the check cannot read is in place only when the last run with these options completed.
  const PriorRun notVouching[] = {
      {},
      {PriorRun::Outcome::kComplete, "", "t0", false, {}, {}},
      {PriorRun::Outcome::kInterrupted, "gateway-admin-key-reset", "t0", true, {}, {}},
      {PriorRun::Outcome::kFailed, "gateway-url", "t0", true, {}, {}},
  };
  // Four histories fail to vouch, each for its own reason: no record, other option values, an
  // interrupted run and a failed one. The appliance answers the same throughout, so only in_place
  // changes and the status stays 0.
  for (const PriorRun& last : notVouching) {
    checked = check(true, "false", FixedHistory(last));
    EXPECT_EQ(checked.status, 0);
    EXPECT_NE(checked.out.find(R"("in_place":false,"failed_steps":[],)"), std::string::npos)
        << checked.out;
  }

  // With the rotation left on, a run would rotate the key the auth method trusts and then stop.
  checked = check(true, "true", kCompleted);
  // The two results are independent: in_place describes the appliance as it is now, the exit
  // status what a run would do to it. Here they are true and 1.
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find(R"({"type":"summary","mode":"check","exit_status":1,)"
                             R"("in_place":true,"failed_steps":["sso-auth-method"],)"),
            std::string::npos)
      << checked.out;

  // Services that do not answer follow a run that stopped after the restart, whose last steps
  // the check cannot read back: a run stops nothing, but the appliance is not in place.
  peers.on("GET /quorvane-console/health", jsonReply(500, R"({"status":"broken"})"));
  // The history vouches as before, so the broken console health alone turns in_place false. The
  // status stays 0, since an unhealthy service does not count as a stop.
  checked = check(true, "false", kCompleted);
  EXPECT_EQ(checked.status, 0);
  EXPECT_NE(checked.out.find(R"({"type":"summary","mode":"check","exit_status":0,)"
                             R"("in_place":false,"failed_steps":[],)"),
            std::string::npos)
      << checked.out;
  // Covers all seven checks above, including the one with the rotation on, which must only be
  // reported.
  expectNothingChanged();
}

TEST_F(CheckTest, AnAuthMethodTrustingAnotherKeyWouldStopARun) {
  provisioned(kOldKeySet);

  // With the rotation off, the key mismatch is what stops the run, not a coming change of key.
  const Checked checked = check(false, "false");

  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("check SSO auth method \"SSO\": present but trusts another key than "
                             "the appliance's current one; a run would stop: remove it in the "
                             "vault, then run again\n"),
            std::string::npos)
      << checked.out;
  // The summary names the step by its identifier, while the finding above uses the readable
  // subject.
  EXPECT_NE(checked.out.find("check: a run would stop; see sso-auth-method\n"), std::string::npos);
}

// Only a 404 says that an object does not exist; any other refusal leaves it unknown.
TEST_F(CheckTest, LookUpsRefusedForOtherReasonsAreNotTakenForAbsence) {
  // This reply serves the SSO and the Gateway-Admin look-ups alike, as they share the route; that
  // is why two steps fail below.
  peers.on("POST /quorvane-api/v2/get-auth-method",
           jsonReply(500, R"({"error":"the vault is down"})"));
  peers.on("POST /quorvane-api/v2/describe-item", jsonReply(503, R"({"error":"busy"})"));

  const Checked checked = check(true);

  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find(R"({"type":"check","step":"sso-auth-method","ok":false,)"
                             R"("state":"failed",)"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find(R"({"type":"check","step":"gateway-admin-lookup","ok":false,)"
                             R"("state":"failed",)"),
            std::string::npos);
  // The protection key look-up failed too, but its finding keeps ok true: a failure here does not
  // stop a run.
  EXPECT_NE(checked.out.find(R"({"type":"check","step":"protection-key","ok":true,)"
                             R"("state":"failed",)"),
            std::string::npos);
  // The closing bracket is part of the match, so the list holds these two steps and not
  // protection-key.
  EXPECT_NE(checked.out.find(R"("failed_steps":["sso-auth-method","gateway-admin-lookup"])"),
            std::string::npos);
}

TEST_F(CheckTest, FailedSignInsStopTheChecksThatNeedThem) {
  // Both sign-ins are refused, the appliance's and the vault's, so each probe that relies on
  // either has to drop out.
  peers.on("POST /api/v1/auth/tokens/", jsonReply(401, R"({"error":"invalid credentials"})"));
  peers.on("POST /quorvane-api/v2/auth", jsonReply(401, R"({"error":"wrong key"})"));

  const Checked checked = check(false);

  EXPECT_EQ(checked.status, 1);
  // The missing lines matter as much as those present. Rotation, key listing, auth methods,
  // gateway connection and configuration, and the protection key need a sign-in and say nothing.
  // The health checks ask without one, and the "a run sets it" lines only state what a run does,
  // so they remain.
  EXPECT_EQ(checked.out,
            "check appliance sign-in: a run would stop here: Unexpected StatusCode 401, "
            "{\"error\":\"invalid credentials\"}\n"
            "check vault sign-in: a run would stop here: authentication failed: "
            "{\"error\":\"wrong key\"}\n"
            "check SSO role \"SSO\": a run sets it\n"
            "check SSO role association \"SSO\": a run sets it\n"
            "check SSO admin role association: a run sets it\n"
            "check gateway health: answers\n"
            "check console health: answers\n"
            "check API health: answers\n"
            "check Gateway-Admin sign-in: a run signs in with the API key it resets\n"
            "check default protection key \"k1\": a run sets it\n"
            "check gateway URL: a run sets it\n"
            "check gateway admin group \"admin\": a run sets it\n"
            "check last run: none recorded on this machine\n"
            "check: a run would stop; see appliance-sign-in, vault-sign-in\n"
            "check: next: fix what stops a run, then run again\n");
}

// While the services restart, the sign-ins and the health checks all say so, from the status.
TEST_F(CheckTest, ServicesThatRestartAreSaidToRestartByEveryFinding) {
  // One 503 reply for five routes: the two sign-ins and the three health checks.
  const CannedReply unavailable = jsonReply(503, R"({"error":"Service Unavailable"})");
  for (const char* route :
       {"POST /api/v1/auth/tokens/", "POST /quorvane-api/v2/auth", "GET /quorvane/health",
        "GET /quorvane-console/health", "GET /quorvane-api/v2/health"}) {
    peers.on(route, unavailable);
  }

  const Checked checked = check(false, "false", kCompleted);

  EXPECT_EQ(checked.status, 1);
  // Only the start of each finding is compared; the error text after the last colon is left open.
  const std::string restarting = ": restarting: wait, then run again: ";
  for (const char* subject :
       {"appliance sign-in", "vault sign-in", "gateway health", "console health", "API health"}) {
    EXPECT_NE(checked.out.find("check " + std::string(subject) + restarting), std::string::npos)
        << subject << "\n"
        << checked.out;
  }
  // All five findings report the restart, but only the two sign-ins are listed as stopping a run;
  // the health checks are not.
  EXPECT_NE(checked.out.find("check: a run would stop; see appliance-sign-in, vault-sign-in\n"),
            std::string::npos);
}

}  // namespace
}  // namespace hn
