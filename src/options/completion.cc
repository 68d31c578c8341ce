/*
 * Generates completion scripts for bash, zsh and PowerShell as text. All three walk the list from
 * optionSummaries and treat each option as one of four kinds: it names a file, has a fixed set of
 * values, takes some other value, or takes none. A file option counts as one even if it also lists
 * values, so the shells agree. The h and help options are written in by hand in each generator,
 * and usage texts go through the quoting helpers of the target shell.
 */
#include "options/completion.h"

#include <string_view>
#include <vector>

#include "options/options.h"

namespace hn {
namespace {

constexpr std::string_view kHelpUsage = "write the usage text and exit";

// The names of the options for which `pick` holds, joined by `separator`.
template <class Pick>
std::string names(const std::vector<OptionSummary>& options, std::string_view separator,
                  const Pick& pick) {
  std::string joined;
  for (const OptionSummary& option : options) {
    if (!pick(option)) continue;
    if (!joined.empty()) joined += separator;
    joined += option.name;
  }
  return joined;
}

// `text` inside single quotes of a POSIX shell: ' is written '\''.
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped ' added
      // and the quote opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// `text` as the explanation of an _arguments spec: brackets, colons and backslashes escaped.
std::string zshExplanation(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // A bare ] would end the explanation early. For an option's spec, shellQuoted comes after this
    // step, since the shell strips its quotes before _arguments reads the backslashes.
    if (c == '[' || c == ']' || c == ':' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// `text` inside single quotes of PowerShell: ' is written ''.
std::string powerShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

// `values` joined by `separator`, each quoted by `quote`.
template <class Quote>
std::string joined(const std::vector<std::string_view>& values, std::string_view separator,
                   const Quote& quote) {
  std::string text;
  for (const std::string_view value : values) {
    if (!text.empty()) text += separator;
    text += quote(value);
  }
  return text;
}

// Serves lists that are quoted as a whole afterwards, or not at all.
std::string asIs(std::string_view text) {
  return std::string(text);
}

}  // namespace

std::string bashCompletion() {
  const std::vector<OptionSummary> options = optionSummaries();
  // Becomes a case pattern such as "a|b)", so at least one option has to match: bash rejects an
  // empty pattern. The same holds for `values` below.
  const std::string files =
      names(options, "|", [](const OptionSummary& option) { return option.namesFile; });
  const std::string values = names(options, "|", [](const OptionSummary& option) {
    return option.takesValue && !option.namesFile && option.values.empty();
  });
  // One arm for each option with values worth offering.
  std::string choices;
  for (const OptionSummary& option : options) {
    if (option.values.empty()) continue;
    // compgen -W splits the list at blanks, so a value must hold none. The arm starts without
    // indentation and ends with six spaces, because the text before it already indents and the
    // next arm follows on the same line.
    choices += std::string(option.name) + ")\n        mapfile -t COMPREPLY < <(compgen -W " +
               shellQuoted(joined(option.values, " ", asIs)) +
               " -- \"$cur\")\n        return 0\n        ;;\n      ";
  }
  // Bare names: the script strips the typed dashes from the word and compgen -P puts the same ones
  // back, so -na and --na both find a name starting with "na".
  const std::string all =
      "h help " + names(options, " ", [](const OptionSummary&) { return true; });
  // A switch matches no arm of the case statement, so control falls to the last part, which offers
  // names once the word starts with a dash. The names sit inside double quotes there and must hold
  // nothing bash expands. A raw literal ends at the first closing parenthesis followed by a double
  // quote, so the script text has to avoid that pair.
  return R"(# bash completion for hnctl, made from its option table when hnctl was built.
_hnctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "-name=value" comes as three words, since "=" breaks words.
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local option=${prev#-}
  option=${option#-}
  if [[ $prev == -* ]]; then
    case $option in
      )" +
         files +
         R"()
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
        ;;
      )" +
         choices + values +
         R"()
        COMPREPLY=()
        return 0
        ;;
    esac
  fi
  if [[ $cur == -* ]]; then
    local dashes=-
    [[ $cur == --* ]] && dashes=--
    mapfile -t COMPREPLY < <(compgen -P "$dashes" -W ")" +
         all + R"(" -- "${cur#"$dashes"}")
  else
    COMPREPLY=()
  fi
}
complete -F _hnctl hnctl hnctl.exe
)";
}

std::string zshCompletion() {
  // The braces make two specs, and (- *) stops zsh from offering anything else once help is given.
  // kHelpUsage goes inside single quotes without shellQuoted, so it must contain none.
  std::string script = R"(#compdef hnctl hnctl.exe
# zsh completion for hnctl, made from its option table when hnctl was built.
_arguments -S \
  '(- *)'{-h,-help}')" +
                       std::string(1, '[') + zshExplanation(kHelpUsage) + "]' \\\n";
  for (const OptionSummary& option : optionSummaries()) {
    std::string spec = "-" + std::string(option.name);
    // With the "=", _arguments accepts the value after the sign or as the next word.
    if (option.takesValue) spec += "=";
    spec += "[" + zshExplanation(option.usage) + "]";
    if (option.namesFile) {
      spec += ":file:_files";
    } else if (!option.values.empty()) {
      spec += ":value:(" + joined(option.values, " ", asIs) + ")";
    } else if (option.takesValue) {
      spec += ":value: ";
    }
    // The resize below cuts exactly these three closing characters, after the last option or, with
    // an empty table, after the help line, which ends the same way.
    script += "  " + shellQuoted(spec) + " \\\n";
  }
  // The last line ends the command: no continuation after it.
  script.resize(script.size() - 3);
  return script + "\n";
}

std::string powerShellCompletion() {
  std::string table;
  table += "        @('h', " + powerShellQuoted(kHelpUsage) + ", 'switch'),\n";
  // No comma here: each option row brings its own in front, so the last row ends without one.
  table += "        @('help', " + powerShellQuoted(kHelpUsage) + ", 'switch')";
  for (const OptionSummary& option : optionSummaries()) {
    const char* kind = option.namesFile         ? "file"
                       : !option.values.empty() ? "choice"
                       : option.takesValue      ? "value"
                                                : "switch";
    table += ",\n        @(" + powerShellQuoted(option.name) + ", " +
             powerShellQuoted(option.usage) + ", '" + kind + "'";
    if (!option.values.empty()) {
      table += ", @(" + joined(option.values, ", ", powerShellQuoted) + ")";
    }
    table += ")";
  }
  // Traced with -mode=fa, where "mode" is a choice: $previous becomes "-mode", $prefix "-mode="
  // and $typed "fa". Values starting with "fa" are offered with the prefix put back, because the
  // completion replaces the whole word. For other kinds, a word with "=" offers nothing.
  return R"(# PowerShell completion for hnctl, made from its option table when hnctl was built.
# To have it in every session, dot-source it from your profile ($PROFILE), e.g.
#   . "$env:ProgramFiles\hnctl\hnctl-completion.ps1"
Register-ArgumentCompleter -Native -CommandName hnctl, hnctl.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $options = @(
)" + table +
         R"(
    )
    # The word before the one being completed.
    $before = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -le $cursorPosition })
    if ($wordToComplete -ne '' -and $before.Count -gt 0) {
        $before = @($before | Select-Object -First ($before.Count - 1))
    }
    $previous = if ($before.Count -gt 1) { $before[-1].ToString() } else { '' }
    # The values of an option that has few, after it or after its "=".
    $prefix = ''
    $typed = $wordToComplete
    if ($wordToComplete -match '^(--?[^=]+=)(.*)$') {
        $previous = $Matches[1].TrimEnd('=')
        $prefix = $Matches[1]
        $typed = $Matches[2]
    }
    $named = $options | Where-Object { $_[0] -eq ($previous -replace '^--?', '') } | Select-Object -First 1
    if ($previous.StartsWith('-') -and $named -and $named[2] -eq 'choice') {
        foreach ($value in $named[3]) {
            if ($value.StartsWith($typed)) {
                [System.Management.Automation.CompletionResult]::new($prefix + $value, $value, 'ParameterValue', $value)
            }
        }
        return
    }
    if ($prefix) { return }
    if ($previous.StartsWith('-')) {
        $name = $previous -replace '^--?', ''
        $option = $options | Where-Object { $_[0] -eq $name } | Select-Object -First 1
        if ($option -and $option[2] -eq 'file') {
            $folder = Split-Path -Path $wordToComplete -Parent
            Get-ChildItem -Path ($wordToComplete + '*') -ErrorAction SilentlyContinue | ForEach-Object {
                $path = if ($folder) { Join-Path $folder $_.Name } else { $_.Name }
                $text = if ($path -match '[\s''`$]') { "'" + ($path -replace "'", "''") + "'" } else { $path }
                [System.Management.Automation.CompletionResult]::new($text, $_.Name, 'ProviderItem', $_.FullName)
            }
            return
        }
        if ($option -and $option[2] -eq 'value') { return }
    }
    if ($wordToComplete -eq '' -or $wordToComplete.StartsWith('-')) {
        $dashes = if ($wordToComplete.StartsWith('--')) { '--' } else { '-' }
        foreach ($option in $options) {
            $text = $dashes + $option[0]
            if ($text.StartsWith($wordToComplete)) {
                [System.Management.Automation.CompletionResult]::new($text, $text, 'ParameterName', $option[1])
            }
        }
    }
}
)";
}

}  // namespace hn
