/*
 * Turns a failure cause, already independent of the transport, into the words a user reads and the
 * hint that goes with them. failureWords supplies the fixed words and marks the detail as outside
 * text, so that the ComposedText is told which part is which; hintFor looks at the cause alone. A
 * new cause has to be considered in both switches.
 */
#include "http/failure.h"

namespace hn {
namespace {

// Without a detail the bare words stand, with no dangling colon: "cannot connect" instead of
// "cannot connect: ".
ComposedText withDetail(const char* words, const std::string& detail) {
  ComposedText text(words);
  if (!detail.empty()) text.appendOwn(": ").appendOutside(detail);
  return text;
}

}  // namespace

std::string timeLimitRanOut(std::chrono::milliseconds limit) {
  return "the time limit of " + std::to_string(limit.count()) + " ms ran out";
}

// Reads the cause and the detail but not `failure.kind`, so a caller must deal with the other
// kinds itself. The switch has no default, which lets a compiler that checks enum switches point
// out a cause without words.
ComposedText failureWords(const WireFailure& failure, std::chrono::milliseconds limit) {
  const std::string& detail = failure.detail;
  switch (failure.cause) {
    case FailureCause::kUntrustedCertificate:
      return "certificate not trusted: no certificate authority trusted here signed it";
    case FailureCause::kIncompleteChain: {
      ComposedText text(
          "certificate not trusted: no certificate authority trusted here issued "
          "it, and the server sent no intermediate certificate with it");
      if (!detail.empty()) text.appendOwn(" (its issuer: ").appendOutside(detail).appendOwn(")");
      return text;
    }
    case FailureCause::kCertificateMismatch: {
      ComposedText text(
          "certificate name mismatch: the certificate does not name the host among "
          "its subject alternative names");
      if (!detail.empty()) text.appendOwn(" (").appendOutside(detail).appendOwn(")");
      return text;
    }
    case FailureCause::kCertificateExpired:
      return "certificate expired or not yet valid";
    case FailureCause::kCertificateRevoked:
      return "certificate revoked by the authority that issued it";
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
      // The one text that uses `limit`: 1s gives "the time limit of 1000 ms ran out".
      return own(timeLimitRanOut(limit));
    case FailureCause::kConnectionReset:
      return "connection reset by the server";
    case FailureCause::kClosedWithoutReply:
      return "the server closed the connection without replying";
    case FailureCause::kBodyCut:
      // A detail of "3 of 10 bytes" goes in brackets after the words; without one the sentence
      // ends at "came".
      if (detail.empty()) return "the connection ended before the whole reply body came";
      return ComposedText("the connection ended before the whole reply body came (") +
             outside(detail) + ")";
    case FailureCause::kInvalidReply:
      return withDetail("the reply is not valid HTTP", detail);
    case FailureCause::kBadFraming:
      // The detail has to be a full statement of the fault, since no words are put before it.
      return outside(detail);
    case FailureCause::kOther:
      break;
  }
  // Reached for kOther; the fixed words keep an empty detail from giving the user an empty
  // message.
  if (detail.empty()) return "the exchange failed";
  return outside(detail);
}

TransportHint hintFor(FailureCause cause) {
  switch (cause) {
    case FailureCause::kUntrustedCertificate:
      return TransportHint::kUntrustedCertificate;
    case FailureCause::kCertificateMismatch:
      return TransportHint::kCertificateMismatch;
    case FailureCause::kCertificateExpired:
      return TransportHint::kCertificateExpired;
    case FailureCause::kCertificateRevoked:
      return TransportHint::kCertificateRevoked;
    case FailureCause::kIncompleteChain:
      return TransportHint::kIncompleteChain;
    case FailureCause::kNoCommonTlsParameters:
      return TransportHint::kNoCommonTlsParameters;
    case FailureCause::kConnectionRefused:
      return TransportHint::kConnectionRefused;
    case FailureCause::kHostNotFound:
      return TransportHint::kHostNotResolved;
    case FailureCause::kTimedOut:
      return TransportHint::kTimedOut;
    // Resets, cut bodies, invalid replies and the general certificate, TLS and connect failures
    // have no hint. A new cause lands here silently, so a hint for it must be added by hand.
    default:
      return TransportHint::kNone;
  }
}

}  // namespace hn
