#include "driver/run.h"

namespace hn {

int run(const std::vector<std::string>&, RunEnvironment&) { return kExitSuccess; }

int runMain(int, char**) { return kExitSuccess; }

}  // namespace hn
