// The command line: the text and boolean options, their usage text and the five options that a
// run cannot do without.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/composed_text.h"
#include "base/result.h"

namespace hn {

/// The option values a run works with; every field keeps its default until the command line
/// sets it.
struct Options {
  std::string hmUserName;
  std::string hmPass;
  std::string hmUrl;
  std::string qvnAdminAccessId;
  std::string qvnAdminAccessKey;
  std::string qvnAmName = "SSO";
  std::string qvnRoleName = "SSO";
  std::string qvnKeyName;
  std::string hmGroup = "admin";
  std::string hmRotateKey = "true";
  std::string hmPassFile;             // -hm-pass-file PATH: hm-pass read from PATH ("-" = stdin)
  std::string qvnAdminAccessKeyFile;  // -qvn-admin-access-key-file PATH
  bool check = false;                 // -check: read-only preflight, changes nothing
  bool json = false;                  // -json: JSON events on stdout instead of the lines
  bool verbose = false;               // -verbose: one trace line per HTTP exchange on stderr
  bool version = false;               // -version: print the version and exit 0

  friend bool operator==(const Options&, const Options&) = default;
};

/// Where a secret value sits in the argument list: args[argument], `length` bytes from `offset`.
struct ArgumentSpan {
  std::size_t argument = 0;
  std::size_t offset = 0;
  std::size_t length = 0;

  friend bool operator==(const ArgumentSpan&, const ArgumentSpan&) = default;
};

/// A parsed command line: the options, which of them were given, and where the secret values
/// sit in the arguments so that the process can overwrite them.
struct CommandLine {
  Options options;
  std::set<std::string, std::less<>> given;   // names of the options set, without dashes
  std::vector<ArgumentSpan> secretArguments;  // in argument order; empty values are left out
  std::vector<std::string> leftOver;          // the arguments after the last option
  bool endedByDoubleDash = false;             // a "--" ended the options before `leftOver`
  // The boolean flag written just before the first left-over argument without "=VALUE", when
  // there is one: "-verbose true" reads as a switch and a stray word.
  std::string switchBeforeLeftOver;
};

/// The process must end now: with `exitStatus` (0 after a help request, 2 after a parse error),
/// having written `errorText` to standard error.
struct ParseStop {
  int exitStatus = 0;
  std::string errorText;
  // A usage error's parts, for the hint after `errorText` and for -json: which error ("unknown-
  // option"), its line alone, and what to do about it (without "hint: "), when there is advice.
  std::string kind;
  std::string line;
  std::string hint;
  // -json was asked for: read before the error, or a later argument that is the switch itself,
  // since a command line the parser refused was still meant for a script.
  bool json = false;
};

/// The command line `args` (args[0] is the program path), or the stop that a help request or a
/// malformed, unknown, value-less or wrongly valued option calls for.
Result<CommandLine, ParseStop> parseCommandLine(const std::vector<std::string>& args);

/// The options set by `args`; parseCommandLine without the bookkeeping.
Result<Options, ParseStop> parseOptions(const std::vector<std::string>& args);

/// The usage text for `programPath`, every option with its usage and non-empty default; cannot
/// fail.
std::string usageText(std::string_view programPath);

/// A usage error that the tool finds in options the parser took (a secret given twice, a file
/// that cannot be read): `line` and a line that points to -h, exit status 2. The usage text
/// would bury the one line that matters. `kind` names the error for -json.
ParseStop toolUsageError(std::string kind, std::string line);

/// The option meant by `typed`, an option name that is not one: the one nearest in edit
/// distance, when it is near enough to be a slip (see the definition), or nothing.
std::optional<std::string_view> closestOption(std::string_view typed);

/// One option as the usage text shows it; what the shell completion scripts are made from.
struct OptionSummary {
  std::string_view name;
  std::string_view usage;
  bool takesValue = true;                // a text option; a switch takes none
  bool namesFile = false;                // its value is the path of a file to read
  std::vector<std::string_view> values;  // the values worth offering, when there are few
};

/// Every option, sorted by name as the usage text lists them ("h" and "help" are not options
/// of their own).
std::vector<OptionSummary> optionSummaries();

/// A secret that may come from the command line, from a file or from a terminal prompt.
struct SecretOption {
  std::string_view name;      // the option holding the value, e.g. "hm-pass"
  std::string_view fileName;  // the option naming a file to read it from
  std::string Options::*value;
  std::string Options::*file;
};

/// The secret options, in the order of the mandatory checks.
inline constexpr std::array<SecretOption, 2> kSecretOptions{{
    {"hm-pass", "hm-pass-file", &Options::hmPass, &Options::hmPassFile},
    {"qvn-admin-access-key", "qvn-admin-access-key-file", &Options::qvnAdminAccessKey,
     &Options::qvnAdminAccessKeyFile},
}};

/// The usage error line when `commandLine` gives a secret both directly and through its file,
/// or has both files read standard input; nothing when the secret sources are consistent.
std::optional<std::string> secretSourceConflict(const CommandLine& commandLine);

/// The usage error line naming the first argument left over after the options, or nothing when
/// every argument was an option or its value.
std::optional<std::string> leftOverArgument(const CommandLine& commandLine);

/// The hint (without "hint: ") that any error after a word that ended the options calls for:
/// that word, and the options after it that were never read. Values are not shown, since one
/// may be a secret. Nothing when no word was left over.
std::optional<ComposedText> leftOverHint(const CommandLine& commandLine);

/// The line (without newline) naming the first empty mandatory option, or nothing when all
/// five are set. The options named in `fillable` (secrets that a file or a prompt will still
/// give) do not count as empty.
std::optional<std::string> firstMissingMandatory(
    const Options& options, const std::set<std::string, std::less<>>& fillable = {});

/// The hint (without "hint: ") naming every empty mandatory option, as firstMissingMandatory
/// counts them, with the file option that may give a secret instead; nothing when all are set.
std::optional<std::string> missingMandatoryHint(
    const Options& options, const std::set<std::string, std::less<>>& fillable = {});

/// A line for standard error when the rotation option holds neither "true" nor "false": any
/// such value means no rotation, which a typo such as "yes" would not suggest.
std::optional<std::string> rotateKeyHint(const Options& options);

}  // namespace hn
