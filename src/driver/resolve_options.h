// From the command line to the options a run works with: parsing, -version, the secrets read
// from files or asked for at the terminal, and the mandatory checks.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "driver/secret_input.h"
#include "options/options.h"

namespace hn {

/// The process ends before a run, with `exitStatus`, having written `errorText` to standard
/// error and, when not empty, `line` and a newline to standard output (the version, or the line
/// that names a missing option).
struct OptionsStop {
  int exitStatus = 0;
  std::string errorText;
  std::string line;
  bool missingOption = false;  // `line` names a missing mandatory option
  bool json = false;           // -json asked for events instead of lines
  bool check = false;          // in a -check
  // A usage error (exit status 2): its kind and line for -json, and the hints (each without
  // "hint: ") that follow its lines on standard error.
  std::string usageKind;
  std::string usageLine;
  std::vector<ComposedText> hints;
};

/// Where a secret's value came from.
enum class SecretSource { kCommandLine, kFile, kStandardInput, kPrompt };

/// The options a run works with, and where each secret of kSecretOptions came from, in that
/// order.
struct ResolvedOptions {
  Options options;
  std::array<SecretSource, kSecretOptions.size()> sources{};
};

/// The options for `args` (args[0] is the program path), with every mandatory option set, or
/// why the process ends now. Secrets given through their file options are read from `input`;
/// missing secrets are asked for on its terminal when standard input is one and no file
/// option reads it. `beforeAsking` is called with the options before the first question.
Result<ResolvedOptions, OptionsStop> resolveOptions(
    const std::vector<std::string>& args, SecretInput& input,
    const std::function<void(const Options&)>& beforeAsking = {});

}  // namespace hn
