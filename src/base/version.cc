#include "base/version.h"

namespace hn {

// Stands in until the build generates this text from the project version and the commit.
std::string versionText() {
  return "hnctl 1.1.0 (commit unknown)";
}

}  // namespace hn
