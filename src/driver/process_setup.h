// What the process does about itself before a run: it holds secrets, so it leaves no core
// file and does not keep them readable in its command line; it reads its arguments as UTF-8;
// and a closed standard output does not end it.
#pragma once

#include <string>
#include <vector>

#include "options/options.h"

namespace hn {

/// Switches core dumps (Windows: the fault dialog and error report) off, makes the process
/// unreadable to other processes of the same user where the platform allows, and ignores
/// SIGPIPE so that a failed write is an error value instead of the end of the process. Call
/// first thing; cannot fail (what the platform refuses is left as it is).
void hardenProcess();

/// The process's arguments in UTF-8; on Windows read from the UTF-16 command line, so that
/// characters outside the console's code page arrive unchanged.
std::vector<std::string> processArguments(int argc, char** argv);

/// Overwrites every byte of the secret values at `spans` of `args` with '*' where other
/// processes read the command line from: the argument memory `argv` (Linux: /proc/PID/cmdline
/// and ps), or the process's UTF-16 command line (Windows). `args` is what processArguments
/// gave for `argv` and stays as it is.
void hideSecretArguments(char** argv, const std::vector<std::string>& args,
                         const std::vector<ArgumentSpan>& spans);

}  // namespace hn
