#include "driver/run.h"

#include <cstdlib>
#include <map>
#include <new>
#include <utility>

#include "base/base64.h"
#include "base/printable.h"
#include "base/text.h"
#include "base/url.h"
#include "base/version.h"
#include "driver/console_view.h"
#include "driver/diagnostics.h"
#include "driver/execute.h"
#include "driver/hints.h"
#include "driver/interrupted.h"
#include "driver/interruption.h"
#include "driver/json_view.h"
#include "driver/plan.h"
#include "driver/process_setup.h"
#include "driver/resolve_options.h"
#include "driver/run_record.h"
#include "driver/run_settings.h"
#include "options/options.h"
#include "redact/secrets.h"

namespace hn {
namespace {

// The password of -hm-url's user part, as written and decoded, and the Basic credential that
// carries it to the appliance, before anything can echo them.
void rememberUrlPassword(std::string_view hmUrl, redact::Secrets& secrets) {
  const std::string_view password = userinfoPassword(hmUrl);
  secrets.add(password);
  secrets.add(percentDecoded(password));
  auto url = parseUrl(hmUrl);
  if (!url || url->userinfo.empty()) return;
  const std::string_view userinfo =
      std::string_view(url->userinfo).substr(0, url->userinfo.size() - 1);  // without its "@"
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return;
  const std::string user = percentDecoded(userinfo.substr(0, colon));
  const std::string decoded = percentDecoded(userinfo.substr(colon + 1));
  if (!secrets.rememberBasicCredential(user, decoded)) {
    // Too long to be searched for in its decoded forms: masked wherever it stands as sent.
    secrets.add(base64(user + ":" + decoded));
  }
}

// A usage error quotes the arguments as typed: each of its lines is made terminal-safe, so that
// an argument cannot drive the terminal, and its line breaks are kept.
std::string shownLines(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    shown += terminalSafe(text.substr(0, end));
    if (end == std::string_view::npos) break;
    shown += '\n';
    text.remove_prefix(end + 1);
  }
  return shown;
}

// Ends the process before a run: the version, a usage error, or the line naming a missing
// option, which -json reports as the failed "options" step. The hints follow the error's lines on
// standard error; with -json a usage error is an event too.
int stopBeforeRun(const OptionsStop& stop, Output& out, Output& err, const Redactor& redactor) {
  if (!stop.errorText.empty()) err.write(shownLines(stop.errorText));
  for (const ComposedText& hint : stop.hints) {
    err.write("hint: " + printable(hint, &redactor) + "\n");
  }
  const std::string usageEvent =
      stop.json && !stop.usageKind.empty()
          ? usageErrorEvent({stop.usageKind, stop.usageLine, stop.hints}, redactor)
          : std::string();
  if (!stop.missingOption && !usageEvent.empty()) out.write(usageEvent);
  if (stop.line.empty()) return stop.exitStatus;
  if (!stop.missingOption) {
    out.write(stop.line + "\n");
    return stop.exitStatus;
  }
  ConsoleView consoleView(out, "");
  JsonView jsonView(out, redactor, {stop.check ? "check" : "run", {}});
  RunView& view = stop.json ? static_cast<RunView&>(jsonView) : consoleView;
  view.step({"options", false, {}, stop.line, {}, ConsoleLine{stop.line, {}}, {}, false});
  if (!usageEvent.empty()) out.write(usageEvent);
  view.finished({stop.check,
                 stop.exitStatus,
                 {"options"},
                 std::nullopt,
                 {},
                 std::nullopt,
                 std::nullopt,
                 false});
  return stop.exitStatus;
}

// Tells the diagnostics of every exchange while it lives.
class ObservedExchanges {
 public:
  ObservedExchanges(HttpClient& client, ExchangeObserver& observer) : client_(client) {
    client_.setObserver(&observer);
  }
  ~ObservedExchanges() { client_.setObserver(nullptr); }
  ObservedExchanges(const ObservedExchanges&) = delete;
  ObservedExchanges& operator=(const ObservedExchanges&) = delete;

 private:
  HttpClient& client_;
};

// Ends a run before anything is sent, reporting `step` as failed with `line`: on standard output
// as the step's line, or on standard error with its -json events.
int stopBeforeRequests(RunView& view, Output& err, bool json, std::string_view step,
                       const std::string& line, bool lineOnStandardError) {
  if (lineOnStandardError) err.write(line + "\n");
  if (lineOnStandardError && !json) return kExitFailure;
  std::optional<ConsoleLine> shown;
  if (!lineOnStandardError) shown = ConsoleLine{line, {}};
  view.step({step, false, {}, line, {}, std::move(shown), {}, false});
  view.finished({false, kExitFailure, {step}, std::nullopt, {}, std::nullopt, std::nullopt, false});
  return kExitFailure;
}

int provision(const ResolvedOptions& resolved, RunEnvironment& env, Output& out, Output& err,
              redact::Secrets& secrets) {
  const Options& options = resolved.options;
  const std::string appliance = recordedAppliance(options);
  ConsoleView consoleView(out, env.term, env.pacer, &secrets, env.noColour, &err);
  JsonView jsonView(out, secrets, {options.check ? "check" : "run", appliance});
  Diagnostics view(options.json ? static_cast<RunView&>(jsonView) : consoleView, err,
                   options.verbose, secrets, env.proxyVariables);
  view.onFailedStep([&resolved](std::string_view step, int status) {
    return refusedSignInHint(step, status, resolved.options, resolved.sources);
  });
  const ObservedExchanges observed(env.httpClient, view);

  RunSettings settings = settingsFor(options);
  const bool rotateKey = settings.rotateKey;
  Result<std::filesystem::path> directory = record::stateDirectory(env.environment);
  RunRecorder recorder(env.observer);
  std::optional<RecordedRunHistory> recorded;
  if (options.check) {
    // The check reads the record, and never locks or writes it.
    if (env.runHistory == nullptr) recorded.emplace(std::move(directory), options);
  } else {
    // A run read before it locks: locking writes a record of its own over the last one.
    if (rotateKey && startedSsoAuthMethod(recordedPriorRun(directory, options))) {
      return stopBeforeRequests(view, err, options.json, "auth-key-rotation",
                                std::string(kRotationStrandsSso), false);
    }
    if (!directory) {
      return stopBeforeRequests(view, err, options.json, "record", directory.error().text, true);
    }
    std::map<std::string, std::string> kept = recordedOptions(options);
    kept["hm-url"] = secrets.redact(kept["hm-url"]);  // a user part the URL parser missed
    auto opened =
        record::HeldRecord::open(*directory, appliance, std::move(kept), projectVersion());
    if (!opened)
      return stopBeforeRequests(view, err, options.json, "record", opened.error().text, true);
    recorder.hold(std::move(*opened));
  }

  Appliance target{env.httpClient, settings.applianceUrl, options.hmUserName, options.hmPass, {}};
  PlanState state(options, std::move(settings), target, env.sleeper, view, secrets);
  Execution execution(thePlan(), state, view, &recorder);
  std::optional<InterruptionHandler> handler;
  std::optional<InterruptionWatch> watch;
  if (env.interruptions != nullptr) {
    handler.emplace(*env.interruptions, execution, rotateKey, consoleView,
                    options.json ? &jsonView : nullptr, options.check ? nullptr : &recorder);
    watch.emplace([&handler](int signal) { (*handler)(signal); });
  }
  if (options.check) return execution.check(recorded ? *recorded : *env.runHistory);
  return execution.run();
}

}  // namespace

int run(const std::vector<std::string>& args, RunEnvironment& env) {
  // Every text from outside that a run shows (ids, error texts, bodies, URLs) is cleared of the
  // secrets it holds where the views write it; the tool's own texts are written as they are.
  redact::Secrets secrets;
  try {
    // The warnings come before the user types a secret, and before anything is sent.
    bool warned = false;
    const auto warn = [&](const Options& options) {
      if (std::exchange(warned, true)) return;
      rememberUrlPassword(options.hmUrl, secrets);
      if (auto hint = rotateKeyHint(options)) env.err.write(*hint + "\n");
      for (const std::string& hint : urlHints(options.hmUrl)) env.err.write(hint);
    };
    auto resolved = resolveOptions(args, env.secretInput, warn);
    if (!resolved) return stopBeforeRun(resolved.error(), env.out, env.err, secrets);
    secrets.add(resolved->options.hmPass);
    secrets.add(resolved->options.qvnAdminAccessKey);
    warn(resolved->options);
    return provision(*resolved, env, env.out, env.err, secrets);
  } catch (const std::bad_alloc&) {
    // Every allocation that outside input can make large is checked where it happens; this is
    // the last line of defence, and writes without allocating.
    env.out.write("fail to complete the run error: out of memory\n");
    return kExitFailure;
  }
}

int runMain(int argc, char** argv) {
  hardenProcess();
  const std::vector<std::string> args = processArguments(argc, argv);
  if (auto parsed = parseCommandLine(args)) {
    hideSecretArguments(argv, args, parsed->secretArguments);
  }

  StandardOutput standardOutput;
  StandardError standardError;
  OutputLock outputLock;
  LockedOutput out(standardOutput, outputLock);
  LockedOutput err(standardError, outputLock);
  const InterruptionStreams interruptions{outputLock, standardOutput, standardError};
  ProcessSecretInput secretInput(err);
  HttpClient httpClient;
  RealSleeper sleeper;
  const char* term = std::getenv("TERM");
  RunEnvironment env{out, err, httpClient, sleeper, term != nullptr ? term : "", secretInput};
  env.interruptions = &interruptions;
  const char* noColor = std::getenv("NO_COLOR");  // no-color.org: set and not empty
  env.noColour = noColor != nullptr && *noColor != '\0';
  env.proxyVariables = proxyVariablesOfEnvironment();
  return run(args, env);
}

}  // namespace hn
