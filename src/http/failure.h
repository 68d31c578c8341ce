// Why an exchange got no whole reply, told the same way whichever transport carried it: each
// transport maps its platform's codes onto these causes, and only the causes are put into words.
#pragma once

#include <chrono>
#include <string>

#include "base/composed_text.h"

namespace hn {

/// What a failed exchange suggests checking, for a hint line beside the failure.
enum class TransportHint {
  kNone,
  kUntrustedCertificate,
  kCertificateMismatch,
  kCertificateExpired,
  kCertificateRevoked,
  kIncompleteChain,
  kNoCommonTlsParameters,
  kConnectionRefused,
  kHostNotResolved,
  kTimedOut,
};

enum class FailureCause {
  kUntrustedCertificate,  // no trusted authority signed the chain
  kIncompleteChain,       // as kUntrustedCertificate, the server having sent its certificate
                          // alone (an intermediate left out, or a root not trusted); the
                          // detail names the issuer
  kCertificateMismatch,   // no subject alternative name of the certificate names the host; the
                          // detail lists the names it has
  kCertificateExpired,    // or not valid yet
  kCertificateRevoked,
  kCertificateRejected,    // any other fault of the certificate; the detail names it
  kNoCommonTlsParameters,  // no TLS version or cipher suite that both sides accept
  kTlsHandshake,           // any other TLS failure; the detail may name it
  kConnectionRefused,
  kHostNotFound,
  kCannotConnect,  // any other reason; the detail names it
  kTimedOut,
  kConnectionReset,
  kClosedWithoutReply,
  kBodyCut,       // the connection ended inside the reply body; the detail may give the counts
  kInvalidReply,  // what came back is not HTTP/1.x
  kBadFraming,    // the head leaves the body's end unclear or uses a coding that is not read;
                  // the detail says which
  kOther,         // the detail says it all
};

/// How one transport exchange failed.
struct WireFailure {
  enum class Kind {
    kFailed,              // see `cause`
    kKeptConnectionLost,  // a kept connection turned out closed before any byte of the reply
    kUrlRefused,          // the platform cannot put this URL on the wire as it is
    kStoppedByReader,     // the reply reader refused what arrived, and says why
  };
  Kind kind = Kind::kFailed;
  FailureCause cause = FailureCause::kOther;
  std::string detail;  // in words a person reads, never the name of a library function
};

/// The cause of an exchange that took longer than the whole-exchange `limit`.
std::string timeLimitRanOut(std::chrono::milliseconds limit);

/// The words for `failure` of an exchange whose time limit was `limit`; the detail counts as
/// outside text.
ComposedText failureWords(const WireFailure& failure, std::chrono::milliseconds limit);

/// The hint that goes with `cause`.
TransportHint hintFor(FailureCause cause);

}  // namespace hn
