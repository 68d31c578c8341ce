/*
 * Turns the argument vector into option values, or into a stop that carries what the process
 * prints and its exit status. One table of declarations drives the parsing, the usage text, the
 * summaries and the spelling suggestions. parseCommandLine walks the arguments once, left to
 * right, and records besides the values which names were given, where secrets sit and which words
 * were left over. The functions after it read that finished record, or the options alone, to
 * report conflicts, stray words and missing options, so parsing has to come first.
 */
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
  // Without dashes, and compared exactly: "HM-URL" does not find "hm-url".
  std::string_view name;
  std::string_view usage;
  // Each row sets exactly one of `text` and `flag`. The parser tests `flag` and otherwise applies
  // `text`, so a row with neither would go through a null member pointer.
  std::string Options::*text = nullptr;
  bool Options::*flag = nullptr;
  bool secret = false;           // its value must not stay readable in the process's arguments
  // Offered only, not enforced: the parser stores whatever text it is given, and rotateKeyHint
  // warns about it afterwards.
  std::string_view values = {};  // the values worth offering, separated by spaces
};

// The size is written out: too small does not compile, too large leaves rows with an empty name
// and two null members. Row order decides ties in closestOption; the usage text and the summaries
// sort a copy.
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
    {"hm-rotate-key", "with rotate Auth Key", &Options::hmRotateKey, nullptr, false, "true false"},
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

// The line is stored whole because it does not always repeat the name: "qvn-admin-access-id" is
// reported as "missing admin-access-id".
struct MandatoryCheck {
  std::string_view name;
  std::string Options::*field;
  std::string_view missingLine;
};

// In reporting order: firstMissingMandatory stops at the first empty field, and
// missingMandatoryHint lists them in this sequence.
constexpr std::array<MandatoryCheck, 5> kMandatoryChecks{{
    {"hm-user-name", &Options::hmUserName, "missing hm-user-name"},
    {"hm-pass", &Options::hmPass, "missing hm-pass"},
    {"hm-url", &Options::hmUrl, "missing hm-url"},
    {"qvn-admin-access-id", &Options::qvnAdminAccessId, "missing admin-access-id"},
    {"qvn-admin-access-key", &Options::qvnAdminAccessKey, "missing admin-access-key"},
}};

// The pointer leads into the constant table, so it stays valid for the whole run; nullptr means an
// unknown name.
const OptionDeclaration* findOption(std::string_view name) {
  const auto found =
      std::find_if(kOptionDeclarations.begin(), kOptionDeclarations.end(),
                   [&](const OptionDeclaration& option) { return option.name == name; });
  return found == kOptionDeclarations.end() ? nullptr : &*found;
}

// The boolean spellings a command line may use: 1, t, T, TRUE, true, True and their opposites.
std::optional<bool> parseBool(std::string_view text) {
  // Only these exact spellings count; "tRUE", "yes" and an empty text give nothing, which the
  // parser turns into an error.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// The edit distance of `a` and `b` (optimal string alignment): insertions, deletions,
// substitutions and swaps of two neighbours each count one.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`, with one
  // extra row and column for the empty prefix. Time and memory grow with the product of the
  // lengths, so closestOption filters by length first.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Against an empty prefix, each character costs one deletion or one insertion.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
      // A swap: "jsno" becomes "json" for 1 instead of two substitutions. The tests on i and j
      // come first, since i - 2 and j - 2 would wrap around below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Whether a later argument turns -json on: one spelled as the switch itself.
bool laterArgumentAsksForJson(const std::vector<std::string>& args, std::size_t from) {
  // Goes by spelling alone: a "-json" that would have been another option's value counts too,
  // since nothing after the error is parsed.
  for (std::size_t i = from; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with("-")) continue;
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    if (arg == "json") return true;
    // "-json=false" does not end the search, so a switch after it can still turn JSON on.
    if (arg.starts_with("json=") && parseBool(arg.substr(5)).value_or(false)) return true;
  }
  return false;
}

// A usage error of the option parser's own rules: `line`, a newline and the usage text for
// `programPath`, exit status 2.
ParseStop usageError(std::string_view programPath, std::string kind, std::string line,
                     std::string hint = {}) {
  ParseStop stop;
  stop.exitStatus = kExitUsage;
  stop.errorText = line + "\n" + usageText(programPath);
  stop.kind = std::move(kind);
  // Moved only now, because the error text above is built from `line`.
  stop.line = std::move(line);
  stop.hint = std::move(hint);
  return stop;
}

}  // namespace

// The typed name is lowered first, so "HM-URL" is at distance 0 from "hm-url"; this relies on the
// table's names being lower case.
std::optional<std::string_view> closestOption(std::string_view typed) {
  const std::string name = asciiLower(typed);
  std::optional<std::string_view> closest;
  std::size_t closestDistance = 0;
  for (const OptionDeclaration& option : kOptionDeclarations) {
    // A slip: at most one edit in three characters of the longer name (a swap counts one). The
    // lengths alone rule most names out, a long argument among them, before any distance.
    const std::size_t longer = std::max(name.size(), option.name.size());
    const std::size_t shorter = std::min(name.size(), option.name.size());
    // The distance is at least the difference in length, so this drops no name that the test below
    // would keep: "hm-user" and "hm-user-name" differ by 5, and 15 > 12.
    if ((longer - shorter) * 3 > longer) continue;
    const std::size_t distance = editDistance(name, option.name);
    // "hm-pas" and "hm-pass" are 1 apart with a longer length of 7: 3 <= 7, so the name is kept.
    if (distance * 3 > longer) continue;
    // Strictly smaller, so the earlier table row wins a tie.
    if (!closest || distance < closestDistance) {
      closest = option.name;
      closestDistance = distance;
    }
  }
  return closest;
}

// It sees no arguments, so `json` stays false and `hint` empty in what it returns.
ParseStop toolUsageError(std::string kind, std::string line) {
  ParseStop stop;
  stop.exitStatus = kExitUsage;
  stop.errorText = line + "\nrun 'hnctl -h' for usage\n";
  stop.kind = std::move(kind);
  stop.line = std::move(line);
  return stop;
}

// `next` is the index of the first argument not yet consumed. The first error or help request
// returns at once and drops the values read so far; a repeated option overwrites its earlier
// value.
Result<CommandLine, ParseStop> parseCommandLine(const std::vector<std::string>& args) {
  const std::string_view programPath = args.empty() ? std::string_view() : args[0];
  CommandLine commandLine;
  Options& options = commandLine.options;
  // With an empty vector neither the loop nor the left-over test is entered, and the defaults come
  // back.
  std::size_t next = 1;
  std::string_view lastSwitch;  // a boolean flag just read without "=VALUE"
  // A stop after the argument before `next`, remembering whether -json was asked for.
  const auto stop = [&](std::string kind, std::string line, std::string hint = {}) {
    ParseStop error = usageError(programPath, std::move(kind), std::move(line), std::move(hint));
    // Reads `next` at the time of the call, so each caller moves it past the offending argument
    // first.
    error.json = options.json || laterArgumentAsksForJson(args, next);
    return error;
  };
  while (next < args.size()) {
    const std::string_view arg = args[next];
    // An empty argument, a lone "-" or a plain word ends the options and stays in the left-over
    // words. The size test also guards arg[1] below.
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == dashes) {  // "--" ends the options
      ++next;
      lastSwitch = {};
      commandLine.endedByDoubleDash = true;
      break;
    }
    // Only a switch directly before the stray word matters, so every further option clears it.
    lastSwitch = {};
    std::string_view name = arg.substr(dashes);
    // `name` has at least one character here, since "-" and "--" were handled above.
    if (name[0] == '-' || name[0] == '=') {
      ++next;
      return stop("bad-syntax", "bad flag syntax: " + std::string(arg));
    }
    // Right for "-name=VALUE"; corrected below when the value is the next argument.
    std::size_t valueArgument = next++;

    std::optional<std::string_view> value;
    // Only the first '=' splits: "-hm-pass==a=b" gives the value "=a=b". "-hm-group=" gives a
    // present but empty value, which is different from none.
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // Tested before the table, which has no such rows. Any "=VALUE" is ignored, and the exit
    // status keeps its default 0.
    if (name == "h" || name == "help") {
      ParseStop help;
      help.errorText = usageText(programPath);
      return help;
    }
    const OptionDeclaration* option = findOption(name);
    if (option == nullptr) {
      // `name` has lost its "=VALUE" by now, so a value typed after a misspelled option is not
      // repeated in the message.
      const auto meant = closestOption(name);
      return stop("unknown-option", "flag provided but not defined: -" + std::string(name),
                  meant ? "did you mean -" + std::string(*meant) + "?" : std::string());
    }
    // Records the name even when the value is empty; secretSourceConflict depends on that.
    commandLine.given.emplace(name);
    if (option->flag != nullptr) {
      // A bare switch means true, while "-check=" holds an empty value that parseBool refuses.
      const std::optional<bool> set = value ? parseBool(*value) : true;
      if (!set) {
        return stop("invalid-value", "invalid boolean value " + quoted(*value) + " for -" +
                                         std::string(name) + ": parse error");
      }
      options.*(option->flag) = *set;
      if (!value) lastSwitch = option->name;
      // The next argument is not looked at: in "-json false", the word "false" ends the options.
      continue;
    }
    if (!value) {
      // Whatever follows is the value, even if it looks like an option: "-hm-user-name -hm-pass"
      // sets the user name to "-hm-pass".
      if (next == args.size()) {
        return stop("missing-value", "flag needs an argument: -" + std::string(name));
      }
      valueArgument = next;
      value = args[next++];
    }
    // The URL's password is as secret as the password option.
    const std::string_view secret =
        option->secret ? *value : (option->text == &Options::hmUrl ? userinfoPassword(*value) : "");
    // An empty secret may be the "" literal above, which is no part of the argument, so it must
    // not reach the pointer subtraction.
    if (!secret.empty()) {
      // `secret` has to be a view into this very argument. In "--qvn-admin-access-key=key" it
      // starts at 2 + 20 + 1 = 23.
      const auto offset = static_cast<std::size_t>(secret.data() - args[valueArgument].data());
      commandLine.secretArguments.push_back({valueArgument, offset, secret.size()});
    }
    options.*(option->text) = std::string(*value);
  }
  if (next < args.size()) {
    commandLine.leftOver.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  }
  // Stays empty for a switch at the very end, where no stray word follows.
  if (!commandLine.leftOver.empty()) commandLine.switchBeforeLeftOver = lastSwitch;
  return commandLine;
}

// Left-over words are dropped without an error here; callers that must report them need
// parseCommandLine.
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
  // The views in the summaries point at the table's string literals, so they outlive this
  // temporary array.
  for (const OptionDeclaration& option : sortedDeclarations()) {
    // Derived from kSecretOptions: an option that names a file but is not listed there would not
    // be marked.
    const bool namesFile =
        std::any_of(kSecretOptions.begin(), kSecretOptions.end(),
                    [&](const SecretOption& secret) { return secret.fileName == option.name; });
    std::vector<std::string_view> values;
    // "true false" yields "true" and the rest "false"; with no space left, the whole rest is taken
    // and the loop ends.
    for (std::string_view rest = option.values; !rest.empty();) {
      const std::size_t space = rest.find(' ');
      values.push_back(rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    summaries.push_back(
        {option.name, option.usage, option.flag == nullptr, namesFile, std::move(values)});
  }
  return summaries;
}

std::string usageText(std::string_view programPath) {
  const auto sorted = sortedDeclarations();
  // Defaults come from the member initialisers of Options, so the usage text follows a change made
  // there.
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
    // Asks what was given, not what is set: "-hm-pass=" with "-hm-pass-file=f" conflicts although
    // the password is empty.
    if (commandLine.given.contains(secret.name) && commandLine.given.contains(secret.fileName)) {
      return "flags -" + std::string(secret.name) + " and -" + std::string(secret.fileName) +
             " cannot be used together";
    }
    // Looks at the final value, so "-hm-pass-file=-" followed by "-hm-pass-file=f" does not count
    // as a reader.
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
    // "-verbose true" gets the advice "write -verbose=true"; a word that is no boolean spelling
    // gets none.
    if (parseBool(first)) line += " (write " + flag + "=" + first + ")";
    return line;
  }
  return line + "hnctl takes options only, and reads none after it";
}

std::optional<ComposedText> leftOverHint(const CommandLine& commandLine) {
  if (commandLine.leftOver.empty()) return std::nullopt;
  const auto& words = commandLine.leftOver;
  const bool byDoubleDash = commandLine.endedByDoubleDash;
  // The options among the words after the one that ended the options, read as the parser
  // would have read them, so that the value of a text option is skipped and never shown.
  std::vector<std::string_view> unread;
  bool otherWords = false;
  // A plain word that ended the options is words[0] and is named by the hint itself, so the scan
  // starts after it; "--" is not among the words, so there the scan starts at 0.
  for (std::size_t i = byDoubleDash ? 0 : 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    const OptionDeclaration* option = nullptr;
    if (word.size() > 1 && word[0] == '-') {
      std::string_view name = word.substr(word[1] == '-' ? 2 : 1);
      // Without an '=' the whole name stays. A lone "--" gives an empty name, which no row has.
      name = name.substr(0, name.find('='));
      option = findOption(name);
      if (option != nullptr) word = word.substr(0, word.find('='));
    }
    if (option == nullptr) {
      otherWords = true;
      continue;
    }
    unread.push_back(word);
    // An unchanged size means there was no "=VALUE", so the next word is the value and is passed
    // over.
    if (option->text != nullptr && word.size() == words[i].size()) ++i;  // its value
  }
  ComposedText hint;
  // Typed words go in as outside text, apart from the fixed wording, so that the result's
  // outside() covers them.
  hint.appendOutside(quoted(byDoubleDash ? std::string_view("--") : words.front()));
  hint += " ended the options; ";
  if (!unread.empty()) {
    hint += "these options after it were not read:";
    for (const std::string_view word : unread) hint += ComposedText(" ") + outside(word);
  } else if (otherWords || byDoubleDash) {
    hint += "nothing after it was read";
  } else {
    hint += "hnctl reads no words but options";
  }
  return hint;
}

std::optional<std::string> firstMissingMandatory(
    const Options& options, const std::set<std::string, std::less<>>& fillable) {
  // `fillable` holds names without dashes, spelled as in the table.
  for (const MandatoryCheck& check : kMandatoryChecks) {
    if ((options.*(check.field)).empty() && !fillable.contains(check.name)) {
      return std::string(check.missingLine);
    }
  }
  return std::nullopt;
}

std::optional<std::string> missingMandatoryHint(
    const Options& options, const std::set<std::string, std::less<>>& fillable) {
  std::string named;
  for (const MandatoryCheck& check : kMandatoryChecks) {
    if (!(options.*(check.field)).empty() || fillable.contains(check.name)) continue;
    if (!named.empty()) named += ", ";
    named += "-" + std::string(check.name);
    // Adds the file alternative only for the secrets: "-hm-pass (or -hm-pass-file)".
    for (const SecretOption& secret : kSecretOptions) {
      if (secret.name == check.name) named += " (or -" + std::string(secret.fileName) + ")";
    }
  }
  if (named.empty()) return std::nullopt;
  return "required but not given: " + named;
}

std::optional<std::string> rotateKeyHint(const Options& options) {
  // Exact comparison: "TRUE" and an empty value warn too, although parseBool takes the first as
  // true.
  if (options.hmRotateKey == "true" || options.hmRotateKey == "false") return std::nullopt;
  return "warning: -hm-rotate-key " + quoted(options.hmRotateKey) +
         " is neither \"true\" nor \"false\": the auth key will not be rotated";
}

}  // namespace hn
