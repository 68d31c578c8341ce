#include "driver/resolve_options.h"

#include "base/exit_status.h"
#include "base/text.h"
#include "base/version.h"
#include "json/writer.h"

namespace hn {
namespace {

OptionsStop usageStop(std::string line) {
  ParseStop stop = toolUsageError(std::move(line));
  return OptionsStop{stop.exitStatus, std::move(stop.errorText), ""};
}

OptionsStop missingStop(const Options& options, std::string errorText, std::string line) {
  return OptionsStop{kExitUsage, std::move(errorText), std::move(line),
                     true,       options.json,         options.check};
}

// What -version -json prints: one JSON object for scripts and inventories.
std::string versionJson() {
  return json::Writer()
      .beginObject()
      .key("name")
      .string("hnctl")
      .key("version")
      .string(projectVersion())
      .key("commit")
      .string(buildCommit())
      .key("os")
      .string(kBuildOs)
      .key("arch")
      .string(kBuildArch)
      .endObject()
      .take();
}

std::string promptFor(const SecretOption& secret) {
  return std::string(secret.name) + ": ";
}

// The secret's value from the file its file option names. A file that is a terminal (standard
// input on one, /dev/tty) is asked for the value without echo rather than showing it as it is
// typed; when the question cannot be shown, the secret is missing.
template <typename Ask>
Result<std::string, OptionsStop> readSecretFile(const Options& options, const SecretOption& secret,
                                                const std::string& path, SecretInput& input,
                                                const Ask& ask) {
  const bool terminal = input.isTerminal(path);
  if (terminal) {
    auto answer = ask(secret, path);
    if (!answer) {
      // Named as the mandatory checks name it; the other secret may still come.
      std::set<std::string, std::less<>> others;
      for (const SecretOption& other : kSecretOptions) {
        if (other.name != secret.name) others.emplace(other.name);
      }
      return missingStop(
          options,
          "hnctl: cannot ask for " + std::string(secret.name) + ": " + answer.error().text + "\n",
          firstMissingMandatory(options, others).value_or(""));
    }
    if (!answer->empty()) return std::move(*answer);
  }
  const bool standardInput = path == "-";
  Result<std::string> value = terminal ? std::string() : input.readFirstLine(path);
  std::string problem;
  if (!value) {
    problem = value.error().text;
  } else if (value->empty()) {
    problem =
        standardInput ? "the first line of standard input is empty" : "its first line is empty";
  } else {
    return std::move(*value);
  }
  return usageStop("invalid value " + quoted(path) + " for flag -" + std::string(secret.fileName) +
                   ": " + problem);
}

}  // namespace

Result<Options, OptionsStop> resolveOptions(
    const std::vector<std::string>& args, SecretInput& input,
    const std::function<void(const Options&)>& beforeAsking) {
  auto parsed = parseCommandLine(args);
  if (!parsed) return OptionsStop{parsed.error().exitStatus, parsed.error().errorText, ""};
  if (parsed->options.version) {
    return OptionsStop{kExitSuccess, "", parsed->options.json ? versionJson() : versionText()};
  }
  if (auto conflict = secretSourceConflict(*parsed)) return usageStop(*conflict);
  Options& options = parsed->options;

  // Every option is checked before any file is read or anything is asked, so that nobody types
  // a password for a run that cannot start: a secret still to come from its file or from the
  // terminal does not count as missing yet.
  bool standardInputClaimed = false;
  for (const SecretOption& secret : kSecretOptions) {
    standardInputClaimed = standardInputClaimed || options.*(secret.file) == "-";
  }
  const bool canAsk = !standardInputClaimed && input.standardInputIsTerminal();
  std::set<std::string, std::less<>> fillable;
  for (const SecretOption& secret : kSecretOptions) {
    if (canAsk || parsed->given.contains(secret.fileName)) fillable.emplace(secret.name);
  }
  if (auto missing = firstMissingMandatory(options, fillable)) {
    return missingStop(options, "", *missing);
  }
  // A stray word ends the options early: whatever followed it (a -check, say) would be lost.
  if (auto leftOver = leftOverArgument(*parsed)) return usageStop(*leftOver);
  const auto ask = [&](const SecretOption& secret, const std::string& terminal = "-") {
    if (beforeAsking) beforeAsking(options);
    return terminal == "-" ? input.promptHidden(promptFor(secret))
                           : input.promptHiddenOn(terminal, promptFor(secret));
  };

  for (const SecretOption& secret : kSecretOptions) {
    if (!parsed->given.contains(secret.fileName)) continue;
    auto value = readSecretFile(options, secret, options.*(secret.file), input, ask);
    if (!value) return std::move(value).error();
    options.*(secret.value) = std::move(*value);
  }
  for (const SecretOption& secret : kSecretOptions) {
    std::string& value = options.*(secret.value);
    if (!value.empty()) continue;
    auto answer = ask(secret);
    std::string errorText;
    if (answer) {
      value = std::move(*answer);
    } else {
      errorText =
          "hnctl: cannot ask for " + std::string(secret.name) + ": " + answer.error().text + "\n";
    }
    if (value.empty()) {
      return missingStop(options, std::move(errorText),
                         firstMissingMandatory(options).value_or(""));
    }
  }
  return std::move(options);
}

}  // namespace hn
