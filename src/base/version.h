// The program's version, as `-version` prints it.
#pragma once

#include <string>

namespace hn {

/// "hnctl <version> (commit <hash>)": the project version and the commit the binary was built
/// from, its short hash followed by "-dirty" when tracked files had changes, or "unknown" when
/// the sources were not a git checkout. Defined in a source file that every build regenerates.
std::string versionText();

}  // namespace hn
