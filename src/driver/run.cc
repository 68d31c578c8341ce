#include "driver/run.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "base/base64.h"
#include "base/url.h"
#include "driver/console_view.h"
#include "driver/diagnostics.h"
#include "driver/execute.h"
#include "driver/hints.h"
#include "driver/json_view.h"
#include "driver/plan.h"
#include "driver/process_setup.h"
#include "driver/resolve_options.h"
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

// Ends the process before a run: the version, a usage error, or the line naming a missing
// option, which -json reports as the failed "options" step.
int stopBeforeRun(const OptionsStop& stop, Output& out, Output& err, const Redactor& redactor) {
  if (!stop.errorText.empty()) err.write(stop.errorText);
  if (stop.line.empty()) return stop.exitStatus;
  if (!stop.missingOption) {
    out.write(stop.line + "\n");
    return stop.exitStatus;
  }
  ConsoleView consoleView(out, "");
  JsonView jsonView(out, redactor, {stop.check ? "check" : "run", {}});
  RunView& view = stop.json ? static_cast<RunView&>(jsonView) : consoleView;
  view.step({"options", false, {}, stop.line, {}, ConsoleLine{stop.line, {}}, {}, false});
  view.finished({stop.check, stop.exitStatus, {"options"}, std::nullopt, {}, std::nullopt});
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

int provision(const Options& options, RunEnvironment& env, Output& out, Output& err,
              redact::Secrets& secrets) {
  RunSettings settings = settingsFor(options);
  ConsoleView consoleView(out, env.term, env.pacer, &secrets, env.noColour);
  JsonView jsonView(out, secrets,
                    {options.check ? "check" : "run", strippedUrl(settings.applianceUrl)});
  Diagnostics view(options.json ? static_cast<RunView&>(jsonView) : consoleView, err,
                   options.verbose, secrets);
  const ObservedExchanges observed(env.httpClient, view);

  Appliance appliance{
      env.httpClient, settings.applianceUrl, options.hmUserName, options.hmPass, {}};
  PlanState state(options, std::move(settings), appliance, env.sleeper, view, secrets);
  Execution execution(thePlan(), state, view, env.observer);
  if (options.check) return execution.check(env.runHistory);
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
    secrets.add(resolved->hmPass);
    secrets.add(resolved->qvnAdminAccessKey);
    warn(*resolved);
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

  StandardOutput out;
  StandardError err;
  ProcessSecretInput secretInput(err);
  HttpClient httpClient;
  RealSleeper sleeper;
  const char* term = std::getenv("TERM");
  RunEnvironment env{out, err, httpClient, sleeper, term != nullptr ? term : "", secretInput};
  const char* noColor = std::getenv("NO_COLOR");  // no-color.org: set and not empty
  env.noColour = noColor != nullptr && *noColor != '\0';
  return run(args, env);
}

}  // namespace hn
