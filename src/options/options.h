// The command line: ten text options, their usage text and the five that a run cannot do without.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// The process must end now: with `exitStatus` (0 after a help request, 2 after a parse error),
/// having written `errorText` to standard error.
struct ParseStop {
  int exitStatus;
  std::string errorText;
};

/// The options set by `args` (args[0] is the program path), or the stop that a help request or
/// a malformed, unknown or value-less option calls for; never fails otherwise.
Result<Options, ParseStop> parseOptions(const std::vector<std::string>& args);

/// The usage text for `programPath`, every option with its usage and non-empty default; cannot
/// fail.
std::string usageText(std::string_view programPath);

/// The line (without newline) naming the first empty mandatory option, or nothing when all
/// five are set.
std::optional<std::string> firstMissingMandatory(const Options& options);

}  // namespace hn
