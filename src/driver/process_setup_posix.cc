#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "driver/process_setup.h"

namespace hn {

void hardenProcess() {
  // Not dumpable: no core file, and other processes of the same user cannot attach to it or
  // read its memory through /proc.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> processArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void hideSecretArguments(char** argv, const std::vector<std::string>& args,
                         const std::vector<ArgumentSpan>& spans) {
  for (const ArgumentSpan& span : spans) {
    if (span.argument >= args.size()) continue;
    char* argument = argv[span.argument];
    if (std::strlen(argument) < span.offset + span.length) continue;
    std::memset(argument + span.offset, '*', span.length);
  }
}

}  // namespace hn
