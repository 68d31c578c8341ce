#include "driver/interruption.h"

#include <string>

namespace hn {

std::string signalName(int signal) {
  switch (signal) {
    case kSignalHangUp:
      return "SIGHUP";
    case kSignalInterrupt:
      return "SIGINT";
    case kSignalTerminate:
      return "SIGTERM";
#ifdef _WIN32
    case kSignalBreak:
      return "SIGBREAK";
#endif
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace hn
