#include "options/options.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/exit_status.h"
#include "base/text.h"
#include "base/url.h"

namespace hn {
namespace {

// A text option sets `text`; a boolean option sets `flag`, takes no separate value and may be
// written "-name=VALUE" with one of the boolean spellings of parseBool.
struct OptionDeclaration {
  std::string_view name;
  std::string_view usage;
  std::string Options::*text = nullptr;
  bool Options::*flag = nullptr;
  bool secret = false;  // its value must not stay readable in the process's arguments
};

constexpr std::array<OptionDeclaration, 16> kOptionDeclarations{{
    {"hm-user-name", "the Harnwell user name", &Options::hmUserName},
    {"hm-pass", "the Harnwell password", &Options::hmPass, nullptr, true},
    {"hm-url", "the Harnwell url", &Options::hmUrl},
    {"qvn-admin-access-id", "the Quorvane admin access id", &Options::qvnAdminAccessId},
    {"qvn-admin-access-key", "the Quorvane admin access key", &Options::qvnAdminAccessKey, nullptr,
     true},
    {"qvn-am-name", "the auth method name", &Options::qvnAmName},
    {"qvn-role-name", "the role name", &Options::qvnRoleName},
    {"qvn-key-name", "the Quorvane default encryption key name", &Options::qvnKeyName},
    {"hm-group", "limit Gateway admins to group", &Options::hmGroup},
    {"hm-rotate-key", "with rotate Auth Key", &Options::hmRotateKey},
    {"hm-pass-file",
     R"(read the Harnwell password from this file's first line ("-" for standard input))",
     &Options::hmPassFile},
    {"qvn-admin-access-key-file",
     R"(read the Quorvane admin access key from this file's first line ("-" for standard input))",
     &Options::qvnAdminAccessKeyFile},
    {"check",
     "read-only preflight: sign in, report what a run would do and what would stop it, change "
     "nothing",
     nullptr, &Options::check},
    {"json", "print one JSON event per line on standard output instead of the step lines", nullptr,
     &Options::json},
    {"verbose", "trace every HTTP exchange on standard error", nullptr, &Options::verbose},
    {"version", "print the version and exit", nullptr, &Options::version},
}};

struct MandatoryCheck {
  std::string_view name;
  std::string Options::*field;
  std::string_view missingLine;
};

constexpr std::array<MandatoryCheck, 5> kMandatoryChecks{{
    {"hm-user-name", &Options::hmUserName, "missing hm-user-name"},
    {"hm-pass", &Options::hmPass, "missing hm-pass"},
    {"hm-url", &Options::hmUrl, "missing hm-url"},
    {"qvn-admin-access-id", &Options::qvnAdminAccessId, "missing admin-access-id"},
    {"qvn-admin-access-key", &Options::qvnAdminAccessKey, "missing admin-access-key"},
}};

const OptionDeclaration* findOption(std::string_view name) {
  const auto found =
      std::find_if(kOptionDeclarations.begin(), kOptionDeclarations.end(),
                   [&](const OptionDeclaration& option) { return option.name == name; });
  return found == kOptionDeclarations.end() ? nullptr : &*found;
}

// The boolean spellings a command line may use: 1, t, T, TRUE, true, True and their opposites.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace

ParseStop usageError(std::string_view programPath, std::string line) {
  line += '\n';
  return ParseStop{kExitUsage, std::move(line) + usageText(programPath)};
}

ParseStop toolUsageError(std::string line) {
  return ParseStop{kExitUsage, std::move(line) + "\nrun 'hnctl -h' for usage\n"};
}

Result<CommandLine, ParseStop> parseCommandLine(const std::vector<std::string>& args) {
  const std::string_view programPath = args.empty() ? std::string_view() : args[0];
  CommandLine commandLine;
  Options& options = commandLine.options;
  std::size_t next = 1;
  std::string_view lastSwitch;  // a boolean flag just read without "=VALUE"
  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == dashes) {  // "--" ends the options
      ++next;
      lastSwitch = {};
      break;
    }
    lastSwitch = {};
    std::string_view name = arg.substr(dashes);
    if (name[0] == '-' || name[0] == '=') {
      return usageError(programPath, "bad flag syntax: " + std::string(arg));
    }
    std::size_t valueArgument = next++;

    std::optional<std::string_view> value;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "h" || name == "help") return ParseStop{kExitSuccess, usageText(programPath)};
    const OptionDeclaration* option = findOption(name);
    if (option == nullptr) {
      return usageError(programPath, "flag provided but not defined: -" + std::string(name));
    }
    commandLine.given.emplace(name);
    if (option->flag != nullptr) {
      const std::optional<bool> set = value ? parseBool(*value) : true;
      if (!set) {
        return usageError(programPath, "invalid boolean value " + quoted(*value) + " for -" +
                                           std::string(name) + ": parse error");
      }
      options.*(option->flag) = *set;
      if (!value) lastSwitch = option->name;
      continue;
    }
    if (!value) {
      if (next == args.size()) {
        return usageError(programPath, "flag needs an argument: -" + std::string(name));
      }
      valueArgument = next;
      value = args[next++];
    }
    // The URL's password is as secret as the password option.
    const std::string_view secret =
        option->secret ? *value : (option->text == &Options::hmUrl ? userinfoPassword(*value) : "");
    if (!secret.empty()) {
      const auto offset = static_cast<std::size_t>(secret.data() - args[valueArgument].data());
      commandLine.secretArguments.push_back({valueArgument, offset, secret.size()});
    }
    options.*(option->text) = std::string(*value);
  }
  if (next < args.size()) {
    commandLine.leftOver.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  }
  if (!commandLine.leftOver.empty()) commandLine.switchBeforeLeftOver = lastSwitch;
  return commandLine;
}

Result<Options, ParseStop> parseOptions(const std::vector<std::string>& args) {
  auto parsed = parseCommandLine(args);
  if (!parsed) return std::move(parsed).error();
  return std::move(parsed->options);
}

namespace {

std::array<OptionDeclaration, kOptionDeclarations.size()> sortedDeclarations() {
  std::array<OptionDeclaration, kOptionDeclarations.size()> sorted = kOptionDeclarations;
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionDeclaration& a, const OptionDeclaration& b) { return a.name < b.name; });
  return sorted;
}

}  // namespace

std::vector<OptionSummary> optionSummaries() {
  std::vector<OptionSummary> summaries;
  for (const OptionDeclaration& option : sortedDeclarations()) {
    const bool namesFile =
        std::any_of(kSecretOptions.begin(), kSecretOptions.end(),
                    [&](const SecretOption& secret) { return secret.fileName == option.name; });
    summaries.push_back({option.name, option.usage, option.flag == nullptr, namesFile});
  }
  return summaries;
}

std::string usageText(std::string_view programPath) {
  const auto sorted = sortedDeclarations();
  const Options defaults;
  std::string text = "Usage of " + std::string(programPath) + ":\n";
  for (const OptionDeclaration& option : sorted) {
    // A boolean option shows no value name, and a false default is not shown.
    text += "  -" + std::string(option.name) + (option.flag != nullptr ? "" : " string") +
            "\n    \t" + std::string(option.usage);
    if (option.flag != nullptr) {
      if (defaults.*(option.flag)) text += " (default true)";
    } else if (const std::string& defaultValue = defaults.*(option.text); !defaultValue.empty()) {
      text += " (default " + quoted(defaultValue) + ")";
    }
    text += "\n";
  }
  return text;
}

std::optional<std::string> secretSourceConflict(const CommandLine& commandLine) {
  int readingStandardInput = 0;
  for (const SecretOption& secret : kSecretOptions) {
    if (commandLine.given.contains(secret.name) && commandLine.given.contains(secret.fileName)) {
      return "flags -" + std::string(secret.name) + " and -" + std::string(secret.fileName) +
             " cannot be used together";
    }
    if (commandLine.options.*(secret.file) == "-") ++readingStandardInput;
  }
  if (readingStandardInput > 1) {
    return "flags -hm-pass-file and -qvn-admin-access-key-file cannot both read standard input "
           "(\"-\")";
  }
  return std::nullopt;
}

std::optional<std::string> leftOverArgument(const CommandLine& commandLine) {
  if (commandLine.leftOver.empty()) return std::nullopt;
  const std::string& first = commandLine.leftOver.front();
  std::string line = "unexpected argument " + quoted(first) + ": ";
  if (!commandLine.switchBeforeLeftOver.empty()) {
    const std::string flag = "-" + commandLine.switchBeforeLeftOver;
    line += flag + " takes no separate value";
    if (parseBool(first)) line += " (write " + flag + "=" + first + ")";
    return line;
  }
  return line + "hnctl takes options only, and reads none after it";
}

std::optional<std::string> firstMissingMandatory(
    const Options& options, const std::set<std::string, std::less<>>& fillable) {
  for (const MandatoryCheck& check : kMandatoryChecks) {
    if ((options.*(check.field)).empty() && !fillable.contains(check.name)) {
      return std::string(check.missingLine);
    }
  }
  return std::nullopt;
}

std::optional<std::string> rotateKeyHint(const Options& options) {
  if (options.hmRotateKey == "true" || options.hmRotateKey == "false") return std::nullopt;
  return "warning: -hm-rotate-key " + quoted(options.hmRotateKey) +
         " is neither \"true\" nor \"false\": the auth key will not be rotated";
}

}  // namespace hn
