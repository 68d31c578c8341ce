/*
 * Words the certificate hints for Windows, where roots and intermediates go into two different
 * certificate stores.
 */
#include "driver/diagnostics.h"

namespace hn {

std::string_view trustAdvice() {
  return "add that CA to the Windows certificate store (Trusted Root Certification Authorities)";
}

std::string_view intermediateAdvice() {
  return "add the intermediate to the Windows certificate store (Intermediate Certification "
         "Authorities)";
}

}  // namespace hn
