#include "driver/diagnostics.h"

namespace hn {

std::string_view trustAdvice() {
  return "add that CA to the Windows certificate store (Trusted Root Certification Authorities)";
}

}  // namespace hn
