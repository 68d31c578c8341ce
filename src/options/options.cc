#include "options/options.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace hn {
namespace {

struct OptionDeclaration {
  std::string_view name;
  std::string_view usage;
  std::string Options::*field;
};

constexpr std::array<OptionDeclaration, 10> kOptionDeclarations{{
    {"hm-user-name", "the Harnwell user name", &Options::hmUserName},
    {"hm-pass", "the Harnwell password", &Options::hmPass},
    {"hm-url", "the Harnwell url", &Options::hmUrl},
    {"qvn-admin-access-id", "the Quorvane admin access id", &Options::qvnAdminAccessId},
    {"qvn-admin-access-key", "the Quorvane admin access key", &Options::qvnAdminAccessKey},
    {"qvn-am-name", "the auth method name", &Options::qvnAmName},
    {"qvn-role-name", "the role name", &Options::qvnRoleName},
    {"qvn-key-name", "the Quorvane default encryption key name", &Options::qvnKeyName},
    {"hm-group", "limit Gateway admins to group", &Options::hmGroup},
    {"hm-rotate-key", "with rotate Auth Key", &Options::hmRotateKey},
}};

struct MandatoryCheck {
  std::string Options::*field;
  std::string_view missingLine;
};

constexpr std::array<MandatoryCheck, 5> kMandatoryChecks{{
    {&Options::hmUserName, "missing hm-user-name"},
    {&Options::hmPass, "missing hm-pass"},
    {&Options::hmUrl, "missing hm-url"},
    {&Options::qvnAdminAccessId, "missing admin-access-id"},
    {&Options::qvnAdminAccessKey, "missing admin-access-key"},
}};

constexpr int kExitHelp = 0;
constexpr int kExitParseError = 2;

const OptionDeclaration* findOption(std::string_view name) {
  const auto found =
      std::find_if(kOptionDeclarations.begin(), kOptionDeclarations.end(),
                   [&](const OptionDeclaration& option) { return option.name == name; });
  return found == kOptionDeclarations.end() ? nullptr : &*found;
}

ParseStop parseError(std::string_view programPath, std::string line) {
  line += '\n';
  return ParseStop{kExitParseError, std::move(line) + usageText(programPath)};
}

}  // namespace

Result<Options, ParseStop> parseOptions(const std::vector<std::string>& args) {
  const std::string_view programPath = args.empty() ? std::string_view() : args[0];
  Options options;
  std::size_t next = 1;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == dashes) break;  // "--" ends the options
    std::string_view name = arg.substr(dashes);
    if (name[0] == '-' || name[0] == '=') {
      return parseError(programPath, "bad flag syntax: " + std::string(arg));
    }
    ++next;

    std::optional<std::string_view> value;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "h" || name == "help") return ParseStop{kExitHelp, usageText(programPath)};
    const OptionDeclaration* option = findOption(name);
    if (option == nullptr) {
      return parseError(programPath, "flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (next == args.size()) {
        return parseError(programPath, "flag needs an argument: -" + std::string(name));
      }
      value = args[next++];
    }
    options.*(option->field) = std::string(*value);
  }
  return options;
}

std::string usageText(std::string_view programPath) {
  std::array<OptionDeclaration, kOptionDeclarations.size()> sorted = kOptionDeclarations;
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionDeclaration& a, const OptionDeclaration& b) { return a.name < b.name; });
  const Options defaults;
  std::string text = "Usage of " + std::string(programPath) + ":\n";
  for (const OptionDeclaration& option : sorted) {
    text += "  -" + std::string(option.name) + " string\n    \t" + std::string(option.usage);
    const std::string& defaultValue = defaults.*(option.field);
    if (!defaultValue.empty()) text += " (default " + quoted(defaultValue) + ")";
    text += "\n";
  }
  return text;
}

std::optional<std::string> firstMissingMandatory(const Options& options) {
  for (const MandatoryCheck& check : kMandatoryChecks) {
    if ((options.*(check.field)).empty()) return std::string(check.missingLine);
  }
  return std::nullopt;
}

}  // namespace hn
