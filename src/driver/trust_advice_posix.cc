/*
 * Words the certificate hints for builds where SSL_CERT_FILE names the trusted certificates.
 */
#include "driver/diagnostics.h"

namespace hn {

std::string_view trustAdvice() {
  return "point SSL_CERT_FILE at that CA's PEM file";
}

std::string_view intermediateAdvice() {
  return "add the intermediate's PEM to the file SSL_CERT_FILE names (after the root)";
}

}  // namespace hn
