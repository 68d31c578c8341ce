// The run driver: options, process-wide settings and the three provisioning stages.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "console/output.h"
#include "console/spinner.h"
#include "driver/run_history.h"
#include "driver/secret_input.h"
#include "http/http_client.h"

namespace hn {

class ExecutionObserver;

/// Exit statuses of a run.
enum ExitStatus : int {
  kExitSuccess = 0,  // the run completed without a failure line (or the usage text was asked)
  kExitFailure = 1,  // a failure line was printed
  kExitUsage = 2,    // the command line was wrong
};

/// What a run talks to; tests pass their own.
struct RunEnvironment {
  Output& out;  // the step lines and the spinner
  Output& err;  // usage text and option errors
  HttpClient& httpClient;
  Sleeper& sleeper;
  std::string term;  // the TERM environment variable, for the spinner's colours
  SecretInput& secretInput = SecretInput::none();  // secret files and the terminal prompt
  SpinnerPacer* pacer = nullptr;                   // null: spinner frames 100 ms apart
  bool noColour = false;  // NO_COLOR set and not empty: the spinner writes no colour
  const RunHistory& runHistory = noRunHistory();  // what the check knows of earlier runs
  ExecutionObserver* observer = nullptr;          // told of a run's steps; may be null
};

/// Runs the tool with `args` (args[0] is the program path) and gives the exit status.
int run(const std::vector<std::string>& args, RunEnvironment& env);

/// The process entry: hardens the process and hides the secret arguments first, then runs with
/// the real standard streams, terminal, HTTP client and sleeps.
int runMain(int argc, char** argv);

}  // namespace hn
