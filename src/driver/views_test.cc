// The two views of a run's reports: the step lines with the restart spinner, and JSON events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/version.h"
#include "driver/console_view.h"
#include "driver/json_view.h"
#include "redact/secrets.h"

namespace hn {
namespace {

using namespace std::chrono_literals;

// Leaves the first frame standing until stop, so the output is exact whatever the test's pace.
class HeldPacer final : public SpinnerPacer {
 public:
  // Blocks until a stop is requested, and leaves the second parameter unnamed because it is not
  // called: no later frame can be drawn, so the expected text holds one frame at the most.
  void run(std::stop_token stop, const std::function<bool()>&) override {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // No one can notify a condition variable that is local to this call, and the predicate stays
    // false through spurious wakeups. The stop token is thus the only way out; if stop was
    // requested before the wait, the call returns at once.
    never.wait(lock, stop, [] { return false; });
  }
};

// Frames only where they turn in place: on a terminal. What the wait waits for is said once on
// standard error: beside the frame when both streams are the terminal (and erased before the
// next line), else as a line; standard output's lines stay as they are.
TEST(ConsoleViewTest, TurnsTheSpinnerOnlyOnATerminalAndSaysOnceWhatTheWaitWaitsFor) {
  // The number in the words is the limit passed to waitStarted below, so the two must change
  // together.
  const std::string words = "waiting for the services to come back (at most 1020 s)";
  // The words are 54 characters long, so the erasure is 57 blanks between two carriage returns.
  // The extra three match the three blanks that clear the spinner on standard output.
  const std::string erased = "\r" + std::string(3 + words.size(), ' ') + "\r";
  struct Case {
    const char* name;
    bool outTerminal;
    bool errTerminal;
    std::string term;
    std::string frame;  // on standard output, when one is drawn
    std::string err;
  };
  // The words end in a newline unless both streams are terminals; only the last row expects them
  // to be blanked out again. A frame is expected whenever standard output is a terminal: a bare
  // bar for "dumb", and for "xterm" the same bar between a colour code and its reset.
  const Case cases[] = {
      {"pipes", false, false, "xterm", "", words + "\n"},
      {"output piped, error on the terminal", false, true, "xterm", "", words + "\n"},
      {"error redirected", true, false, "dumb", "\r| ", words + "\n"},
      {"terminal", true, true, "xterm", "\r\x1b[37m|\x1b[0m ", words + erased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringOutput out(c.outTerminal);
    StringOutput err(c.errTerminal);
    HeldPacer pacer;
    ConsoleView view(out, c.term, &pacer, nullptr, false, &err);
    view.note({"restarting Harnwell", {}});
    view.waitStarted(1020s);
    // Neither the failed poll nor the passing one may leave text on either stream: the expected
    // strings hold nothing of the 503.
    view.healthChecked(1, Error{"Unexpected StatusCode 503, "}, 3ms);
    view.healthChecked(2, Ok, 3ms);
    view.waitEnded();
    // The step brings no console line of its own, yet the success line is expected for it. Its 20
    // s are not shown.
    view.step({"restart", true, {}, {}, 20s, std::nullopt, "restarts", true});
    // The expected text has the erasure after the step line, not before it: the line continues on
    // the row where the frame stands, and the three blanks then clear the start of the next row.
    // Without a frame there is nothing to clear, so the erasure is empty too.
    const std::string erasure = c.frame.empty() ? "" : "\r   \r";
    EXPECT_EQ(out.text(), "restarting Harnwell\n" + c.frame +
                              "successfully restart  \xF0\x9F\x91\x8D\n" + erasure);
    EXPECT_EQ(err.text(), c.err);
  }
}

// The whole output is compared at the end as one string, so a report that should print nothing is
// checked by the absence of its text, and the order of the calls is the order of the expected
// lines.
TEST(ConsoleViewTest, PrintsStepLinesAsGivenAndCheckFindingsWithTheirVerdict) {
  StringOutput out;
  ConsoleView view(out, "dumb");
  // A successful step without a console line prints nothing, and its id "p-gw" must not show up
  // either.
  view.step({"gateway-admin-lookup",
             true,
             {{"gateway_admin_access_id", "p-gw"}},
             {},
             1ms,
             std::nullopt,
             "",
             false});
  // The message is both the step's error and the argument of its console line; it is expected
  // once.
  view.step({"sso-role",
             false,
             {},
             "can't create Role: x",
             1ms,
             ConsoleLine{"", {"can't create Role: x"}},
             "creates the role",
             false});
  // The braces in the error must come out unchanged, which fails if the text is ever used as a
  // format string. The line is built from title, detail and error; the step name and the state
  // "failed" are not in it.
  view.checked({"vault-sign-in",
                false,
                "failed",
                "vault sign-in",
                "a run would stop here",
                {},
                "authentication failed: {}",
                1ms,
                Standing::kDiffers,
                "",
                false});
  // With no error the line ends after the detail. What the step changes is not printed.
  view.checked({"protection-key",
                true,
                "absent",
                "protection key \"k1\"",
                "absent, a run creates it",
                {},
                {},
                1ms,
                Standing::kDiffers,
                "creates the key",
                true});
  // The leading true marks a check, which closes with two lines: the last run, then the verdict. A
  // default PriorRun reads as "none recorded", and the failed step is named after "see".
  view.finished({true, 1, {"vault-sign-in"}, false, 5ms, PriorRun{}, std::nullopt, false});
  // The fourth value, true here, adds "all that the check can read is in place" to the verdict.
  // The next two checks pass false and get the short verdict.
  view.finished({true,
                 0,
                 {},
                 true,
                 5ms,
                 PriorRun{PriorRun::Outcome::kComplete, "", "2026-12-18T03:55:42Z", true, {}, {}},
                 std::nullopt,
                 false});
  // An interrupted run names the step it was in. The false after "t1" says that the option values
  // differed, which adds "with other option values"; the complete run above, with true, has no
  // such ending.
  view.finished({true,
                 0,
                 {},
                 false,
                 5ms,
                 PriorRun{PriorRun::Outcome::kInterrupted, "restart", "t1", false, {}, {}},
                 std::nullopt,
                 false});
  view.finished({true,
                 0,
                 {},
                 false,
                 5ms,
                 PriorRun{PriorRun::Outcome::kFailed, "gateway-url", "t2", true, {}, {}},
                 std::nullopt,
                 false});
  // A leading false marks the summary of a run, and the console prints nothing for it: the
  // expected text ends with the verdict of the check before.
  view.finished({false, 1, {"sso-role"}, std::nullopt, 5ms, std::nullopt, std::nullopt, false});
  EXPECT_EQ(out.text(),
            "can't create Role: x\n"
            "check vault sign-in: a run would stop here: authentication failed: {}\n"
            "check protection key \"k1\": absent, a run creates it\n"
            "check last run: none recorded on this machine\n"
            "check: a run would stop; see vault-sign-in\n"
            "check last run: complete, 2026-12-18T03:55:42Z\n"
            "check: nothing found would stop a run; all that the check can read is in place\n"
            "check last run: interrupted during restart, t1, with other option values\n"
            "check: nothing found would stop a run\n"
            "check last run: failed at gateway-url, t2\n"
            "check: nothing found would stop a run\n");
}

TEST(JsonViewTest, WritesOneEventPerReportWithSecretsRedactedBeforeEncoding) {
  StringOutput out;
  redact::Secrets secrets;
  // The quote inside the secret makes the order of redaction and encoding matter: encoding turns
  // it into a backslash and a quote, so a search for the plain secret in encoded text would miss
  // it.
  secrets.add("se\"cret");
  // The clock is a function that gives "T" each time, which keeps every "time" member exact.
  JsonView view(out, secrets, {"run", "https://hm.example:8443", [] { return "T"; }});
  // A note has no event: the expected text goes from "start" straight to "restart_wait".
  view.note({"restarting Harnwell", {}});
  // The event carries the poll interval and the number of polls, not the 1020 s given here.
  view.waitStarted(1020s);
  view.step({"gateway-connection",
             true,
             {{"connection_id", "c1\x7f\xc2\x9b"}},
             {},
             12ms,
             ConsoleLine{"successfully create a gateway connection ", {"c1"}},
             "registers a connection",
             false});
  // The outside text holds the secret in its JSON-escaped form, and that form must be replaced as
  // well. The quotes around the stars are then escaped once, as part of the error string.
  view.step({"gateway-url",
             false,
             {},
             own("Unexpected StatusCode 500, ") + outside(R"({"echo":"se\"cret"})"),
             7ms,
             ConsoleLine{"fail to set gateway url ", {"..."}},
             "sets the URL",
             true});
  view.healthChecked(1, Error{"Get \"https://h/quorvane/health\": refused"}, 2ms);
  view.healthChecked(2, Ok, 2ms);
  view.waitEnded();
  // Title and detail are joined by a colon into the one "detail" member. The standing is not
  // written, and an empty error leaves out the "error" member; the next check also shows that
  // empty ids are left out.
  view.checked({"sso-auth-method",
                true,
                "current-key",
                "SSO auth method \"SSO\"",
                "present, trusts the appliance's current key",
                {{"sso_access_id", "p-1"}},
                {},
                8ms,
                Standing::kInPlace,
                "creates the auth method",
                false});
  view.checked({"gateway-url",
                true,
                "unknown",
                "gateway URL",
                "a run sets it",
                {},
                {},
                1ms,
                Standing::kUnknown,
                "sets the URL",
                true});
  // Values that are absent here leave their members out: a run's summary has neither "in_place"
  // nor "last_run".
  view.finished(
      {false, 1, {"gateway-url"}, std::nullopt, 30412ms, std::nullopt, std::nullopt, false});
  view.finished({true,
                 0,
                 {},
                 true,
                 310ms,
                 PriorRun{PriorRun::Outcome::kComplete, "", "2026-12-18T03:55:42Z", true, {}, {}},
                 std::nullopt,
                 false});
  // With no recorded run, "last_run" drops "step" and "at". In the check before, the step is
  // written although it is empty, because a run was recorded.
  view.finished({true, 0, {}, false, 310ms, PriorRun{}, std::nullopt, false});
  // Comparing text, not parsed JSON, also fixes the order of the members. Only the version is
  // taken from the build.
  EXPECT_EQ(
      out.text(),
      R"({"type":"start","mode":"run","target":"https://hm.example:8443","version":")" +
          std::string(projectVersion()) +
          R"(","time":"T","schema":1})"
          "\n"
          R"({"type":"restart_wait","poll_interval_s":10,"max_polls":100,"time":"T","schema":1})"
          "\n"
          R"({"type":"step","step":"gateway-connection","ok":true,"ids":{"connection_id":"c1\u007f\u009b"},"changes":"registers a connection","after_restart":false,"elapsed_ms":12,"time":"T","schema":1})"
          "\n"
          R"({"type":"step","step":"gateway-url","ok":false,"changes":"sets the URL","after_restart":true,"error":"Unexpected StatusCode 500, {\"echo\":\"******\"}","elapsed_ms":7,"time":"T","schema":1})"
          "\n"
          R"({"type":"health_check","poll":1,"ok":false,"error":"Get \"https://h/quorvane/health\": refused","elapsed_ms":2,"time":"T","schema":1})"
          "\n"
          R"({"type":"health_check","poll":2,"ok":true,"elapsed_ms":2,"time":"T","schema":1})"
          "\n"
          R"({"type":"check","step":"sso-auth-method","ok":true,"state":"current-key","detail":"SSO auth method \"SSO\": present, trusts the appliance's current key","ids":{"sso_access_id":"p-1"},"changes":"creates the auth method","after_restart":false,"elapsed_ms":8,"time":"T","schema":1})"
          "\n"
          R"({"type":"check","step":"gateway-url","ok":true,"state":"unknown","detail":"gateway URL: a run sets it","changes":"sets the URL","after_restart":true,"elapsed_ms":1,"time":"T","schema":1})"
          "\n"
          R"({"type":"summary","mode":"run","exit_status":1,"failed_steps":["gateway-url"],"elapsed_ms":30412,"time":"T","schema":1})"
          "\n"
          R"({"type":"summary","mode":"check","exit_status":0,"in_place":true,"failed_steps":[],"last_run":{"outcome":"complete","step":"","at":"2026-12-18T03:55:42Z","same_options":true},"elapsed_ms":310,"time":"T","schema":1})"
          "\n"
          R"({"type":"summary","mode":"check","exit_status":0,"in_place":false,"failed_steps":[],"last_run":{"outcome":"none","same_options":false},"elapsed_ms":310,"time":"T","schema":1})"
          "\n");
}

}  // namespace
}  // namespace hn
