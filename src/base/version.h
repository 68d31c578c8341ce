// The program's version and the commit it was built from.
#pragma once

#include <string>

namespace hn {
std::string versionText();
}  // namespace hn
