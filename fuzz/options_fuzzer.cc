// The command line: the input split on NUL bytes is the argument list, program path first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "options/options.h"

namespace {

std::vector<std::string> splitOnNul(std::string_view input) {
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t end; (end = input.find('\0', start)) != std::string_view::npos; start = end + 1)
    args.emplace_back(input.substr(start, end - start));
  args.emplace_back(input.substr(start));
  return args;
}

// The command line that sets every option to its value in `options`.
std::vector<std::string> spelledOut(const hn::Options& options, const std::string& programPath) {
  return {programPath,
          "-hm-user-name=" + options.hmUserName,
          "--hm-pass=" + options.hmPass,
          "-hm-url",
          options.hmUrl,
          "--qvn-admin-access-id",
          options.qvnAdminAccessId,
          "-qvn-admin-access-key=" + options.qvnAdminAccessKey,
          "-qvn-am-name=" + options.qvnAmName,
          "-qvn-role-name=" + options.qvnRoleName,
          "-qvn-key-name=" + options.qvnKeyName,
          "-hm-group=" + options.hmGroup,
          "-hm-rotate-key=" + options.hmRotateKey,
          "-hm-pass-file=" + options.hmPassFile,
          "--qvn-admin-access-key-file",
          options.qvnAdminAccessKeyFile,
          std::string("-check=") + (options.check ? "true" : "false"),
          std::string("-json=") + (options.json ? "true" : "false"),
          std::string("-verbose=") + (options.verbose ? "true" : "false"),
          std::string("--version=") + (options.version ? "true" : "false")};
}

void checkStop(const hn::ParseStop& stop, const std::string& programPath) {
  const std::string usage = hn::usageText(programPath);
  if (stop.exitStatus == 0) {
    HN_FUZZ_CHECK(stop.errorText == usage);
    return;
  }
  HN_FUZZ_CHECK(stop.exitStatus == 2);
  // Its kind and line, as -json reports them, are those of the text.
  HN_FUZZ_CHECK(!stop.kind.empty() && stop.errorText.starts_with(stop.line + "\n"));
  // One error line, then the usage text.
  HN_FUZZ_CHECK(stop.errorText.size() > usage.size());
  HN_FUZZ_CHECK(stop.errorText.ends_with("\n" + usage));
  const std::string_view line =
      std::string_view(stop.errorText).substr(0, stop.errorText.size() - usage.size());
  HN_FUZZ_CHECK(line.starts_with("flag provided but not defined: -") ||
                line.starts_with("flag needs an argument: -") ||
                line.starts_with("bad flag syntax: -") ||
                line.starts_with("invalid boolean value "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args =
      splitOnNul(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto parsed = hn::parseOptions(args);
  if (!parsed) {
    checkStop(parsed.error(), args[0]);
    return 0;
  }
  const hn::Options& options = *parsed;

  // Whatever follows a "--" after a complete command line is never read.
  std::vector<std::string> extended = args;
  extended.insert(extended.end(), {"--", "-hm-url=ignored", "-bogus"});
  const auto withTail = hn::parseOptions(extended);
  HN_FUZZ_CHECK(withTail.ok() && *withTail == options);

  // Every value, whatever bytes it holds, survives being given again on a command line.
  const auto reparsed = hn::parseOptions(spelledOut(options, args[0]));
  HN_FUZZ_CHECK(reparsed.ok() && *reparsed == options);

  const auto missing = hn::firstMissingMandatory(options);
  const bool allSet = !options.hmUserName.empty() && !options.hmPass.empty() &&
                      !options.hmUrl.empty() && !options.qvnAdminAccessId.empty() &&
                      !options.qvnAdminAccessKey.empty();
  HN_FUZZ_CHECK(missing.has_value() != allSet);
  return 0;
}
