#include "driver/resolve_options.h"

#include "base/exit_status.h"
#include "base/text.h"
#include "base/version.h"
#include "json/writer.h"

namespace hn {
namespace {

using NameSet = std::set<std::string, std::less<>>;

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

OptionsStop parseStop(const ParseStop& stop) {
  OptionsStop result;
  result.exitStatus = stop.exitStatus;
  result.errorText = stop.errorText;
  if (stop.exitStatus != kExitUsage) return result;
  result.json = stop.json;
  result.usageKind = stop.kind;
  result.usageLine = stop.line;
  if (!stop.hint.empty()) result.hints.push_back(own(stop.hint));
  return result;
}

// The usage errors found in a command line the parser took. Each carries the hint a word that
// ended the options early calls for, since the options after it may be what is missing.
class Stops {
 public:
  explicit Stops(const CommandLine& commandLine)
      : options_(commandLine.options), leftOver_(leftOverHint(commandLine)) {}

  OptionsStop usage(std::string kind, std::string line, bool leftOverHint = true) const {
    ParseStop stop = toolUsageError(std::move(kind), std::move(line));
    OptionsStop result = parseStop(stop);
    result.json = options_.json;
    result.check = options_.check;
    if (leftOverHint && leftOver_) result.hints.push_back(*leftOver_);
    return result;
  }

  // The line naming the first missing option, after `errorText` on standard error; the
  // secrets in `fillable` still have a source and are not missing.
  OptionsStop missing(std::string errorText, const NameSet& fillable = {}) const {
    OptionsStop result;
    result.exitStatus = kExitUsage;
    result.errorText = std::move(errorText);
    result.line = firstMissingMandatory(options_, fillable).value_or("");
    result.missingOption = true;
    result.json = options_.json;
    result.check = options_.check;
    result.usageKind = "missing-option";
    result.usageLine = result.line;
    if (auto named = missingMandatoryHint(options_, fillable)) result.hints.push_back(own(*named));
    if (leftOver_) result.hints.push_back(*leftOver_);
    return result;
  }

 private:
  const Options& options_;
  std::optional<ComposedText> leftOver_;
};

struct SecretValue {
  std::string value;
  SecretSource source;
};

// The secret's value from the file its file option names. A file that is a terminal (standard
// input on one, /dev/tty) is asked for the value without echo rather than showing it as it is
// typed; when the question cannot be shown, the secret is missing.
template <typename Ask>
Result<SecretValue, OptionsStop> readSecretFile(const Stops& stops, const SecretOption& secret,
                                                const std::string& path, SecretInput& input,
                                                const Ask& ask) {
  const bool terminal = input.isTerminal(path);
  if (terminal) {
    auto answer = ask(secret, path);
    if (!answer) {
      // Named as the mandatory checks name it; the other secret may still come.
      NameSet others;
      for (const SecretOption& other : kSecretOptions) {
        if (other.name != secret.name) others.emplace(other.name);
      }
      return stops.missing(
          "hnctl: cannot ask for " + std::string(secret.name) + ": " + answer.error().text + "\n",
          others);
    }
    if (!answer->empty()) return SecretValue{std::move(*answer), SecretSource::kPrompt};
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
    return SecretValue{std::move(*value),
                       standardInput ? SecretSource::kStandardInput : SecretSource::kFile};
  }
  return stops.usage("invalid-value", "invalid value " + quoted(path) + " for flag -" +
                                          std::string(secret.fileName) + ": " + problem);
}

}  // namespace

Result<ResolvedOptions, OptionsStop> resolveOptions(
    const std::vector<std::string>& args, SecretInput& input,
    const std::function<void(const Options&)>& beforeAsking) {
  auto parsed = parseCommandLine(args);
  if (!parsed) return parseStop(parsed.error());
  if (parsed->options.version) {
    OptionsStop stop;
    stop.exitStatus = kExitSuccess;
    stop.line = parsed->options.json ? versionJson() : versionText();
    return stop;
  }
  const Stops stops(*parsed);
  if (auto conflict = secretSourceConflict(*parsed)) {
    return stops.usage("conflicting-options", *conflict);
  }
  ResolvedOptions resolved;
  Options& options = parsed->options;

  // Every option is checked before any file is read or anything is asked, so that nobody types
  // a password for a run that cannot start: a secret still to come from its file or from the
  // terminal does not count as missing yet.
  bool standardInputClaimed = false;
  for (const SecretOption& secret : kSecretOptions) {
    standardInputClaimed = standardInputClaimed || options.*(secret.file) == "-";
  }
  const bool canAsk = !standardInputClaimed && input.standardInputIsTerminal();
  NameSet fillable;
  for (const SecretOption& secret : kSecretOptions) {
    if (canAsk || parsed->given.contains(secret.fileName)) fillable.emplace(secret.name);
  }
  if (firstMissingMandatory(options, fillable)) return stops.missing("", fillable);
  // A stray word ends the options early: whatever followed it (a -check, say) would be lost.
  // The line names the word; the hint is worth adding only when more came after it.
  if (auto leftOver = leftOverArgument(*parsed)) {
    return stops.usage("unexpected-argument", *leftOver,
                       parsed->leftOver.size() > 1 || parsed->endedByDoubleDash);
  }
  const auto ask = [&](const SecretOption& secret, const std::string& terminal = "-") {
    if (beforeAsking) beforeAsking(options);
    return terminal == "-" ? input.promptHidden(promptFor(secret))
                           : input.promptHiddenOn(terminal, promptFor(secret));
  };

  for (std::size_t i = 0; i < kSecretOptions.size(); ++i) {
    const SecretOption& secret = kSecretOptions[i];
    if (!parsed->given.contains(secret.fileName)) continue;
    auto value = readSecretFile(stops, secret, options.*(secret.file), input, ask);
    if (!value) return std::move(value).error();
    options.*(secret.value) = std::move(value->value);
    resolved.sources[i] = value->source;
  }
  for (std::size_t i = 0; i < kSecretOptions.size(); ++i) {
    const SecretOption& secret = kSecretOptions[i];
    std::string& value = options.*(secret.value);
    if (!value.empty()) continue;
    auto answer = ask(secret);
    std::string errorText;
    if (answer) {
      value = std::move(*answer);
      resolved.sources[i] = SecretSource::kPrompt;
    } else {
      errorText =
          "hnctl: cannot ask for " + std::string(secret.name) + ": " + answer.error().text + "\n";
    }
    if (value.empty()) return stops.missing(std::move(errorText));
  }
  resolved.options = std::move(options);
  return resolved;
}

}  // namespace hn
