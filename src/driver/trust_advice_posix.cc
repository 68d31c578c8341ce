#include "driver/diagnostics.h"

namespace hn {

std::string_view trustAdvice() {
  return "point SSL_CERT_FILE at that CA's PEM file";
}

}  // namespace hn
