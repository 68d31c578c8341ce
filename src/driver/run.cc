#include "driver/run.h"

#include <cstdlib>
#include <new>

#include "base/url.h"
#include "driver/console_view.h"
#include "driver/hints.h"
#include "driver/json_view.h"
#include "driver/preflight.h"
#include "driver/provision.h"
#include "json/secrets.h"
#include "options/options.h"

namespace hn {
namespace {

// The appliance URL loses exactly one trailing "/".
std::string withoutTrailingSlash(const std::string& url) {
  if (!url.empty() && url.back() == '/') return url.substr(0, url.size() - 1);
  return url;
}

// The secrets the command line brought, before anything can echo them.
void rememberSecrets(const Options& options, json::Secrets& secrets) {
  secrets.add(options.hmPass);
  secrets.add(options.qvnAdminAccessKey);
  const std::string password = userinfoPassword(options.hmUrl);
  secrets.add(password);
  secrets.add(percentDecoded(password));
}

int provision(const Options& options, RunEnvironment& env, Output& out, Output& err,
              json::Secrets& secrets) {
  ConsoleView consoleView(out, env.term, env.pacer);
  JsonView jsonView(out, secrets);
  RunView& view = options.json ? static_cast<RunView&>(jsonView) : consoleView;

  if (auto missing = firstMissingMandatory(options)) {
    view.step({"options", false, {}, *missing, {}, ConsoleLine{*missing, {}}});
    view.finished({options.check, kExitUsage, {"options"}, std::nullopt, {}});
    return kExitUsage;
  }

  for (const std::string& hint : urlHints(options.hmUrl)) err.write(hint);
  Appliance appliance{
      env.httpClient, withoutTrailingSlash(options.hmUrl), options.hmUserName, options.hmPass, {}};
  if (options.check) return Preflight(options, appliance, view, secrets).run();
  Provisioning provisioning(options, appliance, view, env.sleeper, secrets);
  return provisioning.run() ? kExitSuccess : kExitFailure;
}

}  // namespace

int run(const std::vector<std::string>& args, RunEnvironment& env) {
  json::Secrets secrets;
  RedactingOutput out(env.out, secrets);
  RedactingOutput err(env.err, secrets);
  auto parsed = parseOptions(args);
  if (!parsed) {
    err.write(parsed.error().errorText);
    return parsed.error().exitStatus;
  }
  const Options& options = *parsed;
  rememberSecrets(options, secrets);
  try {
    return provision(options, env, out, err, secrets);
  } catch (const std::bad_alloc&) {
    // Every allocation that outside input can make large is checked where it happens; this is
    // the last line of defence, and writes without allocating.
    env.out.write("fail to complete the run error: out of memory\n");
    return kExitFailure;
  }
}

int runMain(int argc, char** argv) {
  StandardOutput out;
  StandardError err;
  HttpClient httpClient;
  RealSleeper sleeper;
  const char* term = std::getenv("TERM");
  RunEnvironment env{out, err, httpClient, sleeper, term != nullptr ? term : ""};
  return run(std::vector<std::string>(argv, argv + argc), env);
}

}  // namespace hn
