#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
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
  // A standard stream that starts closed would lend its number to the first file or socket the
  // process opens, and console lines would be written into that: it gets /dev/null instead.
  for (int stream = 0; stream <= 2; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);  // the lowest free number: `stream`
    if (opened > 2) ::close(opened);
  }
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
