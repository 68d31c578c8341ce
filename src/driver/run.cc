#include "driver/run.h"

#include <cstdlib>

#include "console/console.h"
#include "driver/provision.h"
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
  auto parsed = parseOptions(args);
  if (!parsed) {
    env.err.write(parsed.error().errorText);
    return parsed.error().exitStatus;
  }
  const Options& options = *parsed;

  Console console(env.out);
  if (auto missing = firstMissingMandatory(options)) {
    console.println({*missing});
    return kExitUsage;
  }

  Appliance appliance{
      env.httpClient, withoutTrailingSlash(options.hmUrl), options.hmUserName, options.hmPass, {}};
  Provisioning provisioning(options, appliance, console, env.sleeper, TerminalInfo{env.term});
  return provisioning.run() ? kExitSuccess : kExitFailure;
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
