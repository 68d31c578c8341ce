// The program's version, as `-version` prints it.
#pragma once

#include <string>
#include <string_view>

namespace hn {

/// "hnctl <version> (commit <hash>)": the project version and the commit the binary was built
/// from, its short hash followed by "-dirty" when tracked files had changes, or "unknown" when
/// the sources were not a git checkout. Defined in a source file that every build regenerates,
/// with the two parts below.
std::string versionText();
std::string_view projectVersion();  // "1.2.3"
std::string_view buildCommit();     // "0123abc", "0123abc-dirty" or "unknown"

/// The operating system and the processor the binary was built for.
#if defined(_WIN32)
inline constexpr std::string_view kBuildOs = "windows";
#elif defined(__linux__)
inline constexpr std::string_view kBuildOs = "linux";
#else
inline constexpr std::string_view kBuildOs = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildArch = "aarch64";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

}  // namespace hn
