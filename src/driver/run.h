// The run driver: options, process-wide settings and the three provisioning stages.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/exit_status.h"
#include "console/output.h"
#include "console/spinner.h"
#include "driver/run_history.h"
#include "driver/secret_input.h"
#include "http/http_client.h"
#include "record/record.h"

namespace hn {

class ExecutionObserver;
struct InterruptionStreams;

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
  /// The proxy variables set in the environment, which a failed connection's hint names.
  std::set<std::string> proxyVariables = {};
  /// What the check knows of earlier runs; null: the run record's.
  const RunHistory* runHistory = nullptr;
  ExecutionObserver* observer = nullptr;  // told of a run's steps too; may be null
  /// Where the run record is kept: XDG_STATE_HOME, HOME, or LOCALAPPDATA on Windows.
  record::Environment environment = record::processEnvironment();
  /// Set: interruptions are watched from the options on, and end the process with the streams
  /// beneath `out` and `err`. Set only where no other thread runs yet.
  const InterruptionStreams* interruptions = nullptr;
};

/// Runs the tool with `args` (args[0] is the program path) and gives the exit status.
int run(const std::vector<std::string>& args, RunEnvironment& env);

/// The process entry: hardens the process and hides the secret arguments first, then runs with
/// the real standard streams, terminal, HTTP client and sleeps.
int runMain(int argc, char** argv);

}  // namespace hn
