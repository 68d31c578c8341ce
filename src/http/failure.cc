#include "http/failure.h"

namespace hn {
namespace {

std::string withDetail(std::string words, const std::string& detail) {
  if (!detail.empty()) words += ": " + detail;
  return words;
}

}  // namespace

std::string timeLimitRanOut(std::chrono::milliseconds limit) {
  return "the time limit of " + std::to_string(limit.count()) + " ms ran out";
}

std::string failureWords(const WireFailure& failure, std::chrono::milliseconds limit) {
  const std::string& detail = failure.detail;
  switch (failure.cause) {
    case FailureCause::kUntrustedCertificate:
      return "certificate not trusted: no certificate authority trusted here signed it";
    case FailureCause::kCertificateMismatch:
      return "certificate name mismatch: the certificate does not name the host among its "
             "subject alternative names";
    case FailureCause::kCertificateExpired:
      return "certificate expired or not yet valid";
    case FailureCause::kCertificateRejected:
      return withDetail("certificate not accepted", detail);
    case FailureCause::kNoCommonTlsParameters:
      return "TLS handshake failed: the server offers no TLS version and cipher suite that this "
             "client accepts (TLS 1.3, or TLS 1.2 with forward secrecy)";
    case FailureCause::kTlsHandshake:
      return withDetail("TLS handshake failed", detail);
    case FailureCause::kConnectionRefused:
      return "connection refused";
    case FailureCause::kHostNotFound:
      return "host not found";
    case FailureCause::kCannotConnect:
      return withDetail("cannot connect", detail);
    case FailureCause::kTimedOut:
      return timeLimitRanOut(limit);
    case FailureCause::kConnectionReset:
      return "connection reset by the server";
    case FailureCause::kClosedWithoutReply:
      return "the server closed the connection without replying";
    case FailureCause::kBodyCut:
      return "the connection ended before the whole reply body came" +
             (detail.empty() ? std::string() : " (" + detail + ")");
    case FailureCause::kInvalidReply:
      return withDetail("the reply is not valid HTTP", detail);
    case FailureCause::kOther:
      break;
  }
  return detail.empty() ? std::string("the exchange failed") : detail;
}

TransportHint hintFor(FailureCause cause) {
  switch (cause) {
    case FailureCause::kUntrustedCertificate:
      return TransportHint::kUntrustedCertificate;
    case FailureCause::kCertificateMismatch:
      return TransportHint::kCertificateMismatch;
    case FailureCause::kCertificateExpired:
      return TransportHint::kCertificateExpired;
    case FailureCause::kConnectionRefused:
      return TransportHint::kConnectionRefused;
    case FailureCause::kHostNotFound:
      return TransportHint::kHostNotResolved;
    case FailureCause::kTimedOut:
      return TransportHint::kTimedOut;
    default:
      return TransportHint::kNone;
  }
}

}  // namespace hn
