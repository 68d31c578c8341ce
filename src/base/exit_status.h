// The process's exit statuses, all in one place: scripts and the fleet collection branch on them.
#pragma once

namespace hn {

enum ExitStatus : int {
  kExitSuccess = 0,  // a complete run, a check that found nothing in the way, help, the version
  kExitFailure = 1,  // a failure line was printed
  kExitUsage = 2,    // the command line was wrong
};

/// 128 + `signal`: 130 after Ctrl-C, 143 after SIGTERM, 129 after a hang-up.
constexpr int interruptionExitStatus(int signal) {
  return 128 + signal;
}

}  // namespace hn
