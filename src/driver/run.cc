#include "driver/run.h"

#include <cstdlib>

#include "console/console.h"
#include "driver/process_setup.h"
#include "driver/provision.h"
#include "driver/resolve_options.h"
#include "options/options.h"

namespace hn {
namespace {

// The appliance URL loses exactly one trailing "/".
std::string withoutTrailingSlash(const std::string& url) {
  if (!url.empty() && url.back() == '/') return url.substr(0, url.size() - 1);
  return url;
}

}  // namespace

int run(const std::vector<std::string>& args, RunEnvironment& env) {
  Console console(env.out);
  auto resolved = resolveOptions(args, env.secretInput);
  if (!resolved) {
    const OptionsStop& stop = resolved.error();
    if (!stop.errorText.empty()) env.err.write(stop.errorText);
    if (!stop.line.empty()) console.println({stop.line});
    return stop.exitStatus;
  }
  const Options& options = *resolved;
  if (auto hint = rotateKeyHint(options)) env.err.write(*hint + "\n");

  Appliance appliance{
      env.httpClient, withoutTrailingSlash(options.hmUrl), options.hmUserName, options.hmPass, {}};
  Provisioning provisioning(options, appliance, console, env.sleeper, TerminalInfo{env.term});
  return provisioning.run() ? kExitSuccess : kExitFailure;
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
  return run(args, env);
}

}  // namespace hn
