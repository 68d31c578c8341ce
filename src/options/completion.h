// Shell completion scripts for hnctl, made from the option table so that they never fall behind
// it: option names (with their usage text where the shell shows one), file paths after the
// options that name a file, and nothing after the other options that take a value.
#pragma once

#include <string>

namespace hn {

/// For bash: loaded from /usr/share/bash-completion/completions/hnctl or sourced; completes
/// "hnctl" and "hnctl.exe", with one or two dashes.
std::string bashCompletion();

/// For zsh: the function file "_hnctl" for a folder of $fpath.
std::string zshCompletion();

/// For PowerShell: a script that registers the completer for "hnctl" and "hnctl.exe" when it is
/// dot-sourced (from the profile).
std::string powerShellCompletion();

}  // namespace hn
