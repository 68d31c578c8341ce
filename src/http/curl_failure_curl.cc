/*
 * Turns the code that ended a libcurl transfer into a cause from the set shared by both
 * transports, with extra words where the cause alone says too little. Most codes map directly. A
 * failed certificate check is refined by the verify result kept in the handle, a failed handshake
 * by the text in libcurl's error buffer, and connect, send and receive errors by the saved errno.
 * The handle must therefore still hold the results of the failed transfer, so call this before it
 * runs another.
 */
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "http/curl_failure.h"
#include "http/curl_library.h"

namespace hn {
namespace {

// Dereferences the result unchecked, so curlLibrary() must have succeeded before; a caller that
// got its handle from that library meets this.
const CurlLibrary& curl() {
  return **curlLibrary();
}

WireFailure failed(FailureCause cause, std::string detail = {}) {
  return WireFailure{WireFailure::Kind::kFailed, cause, std::move(detail)};
}

// "Connection reset by peer" as "connection reset by peer".
std::string systemWords(long error) {
  std::string words = std::strerror(static_cast<int>(error));
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
    words[0] = static_cast<char>(words[0] + ('a' - 'A'));
  return words;
}

// Gives 0 when libcurl recorded no system error, since `error` then keeps its initial value or is
// set to 0.
long osError(CURL* easy) {
  long error = 0;
  curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
  return error;
}

WireFailure certificateFailure(CURL* easy) {
  long verify = X509_V_OK;
  curl().easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
    // The chain was fine and libcurl's own name check failed, which it records as unspecified.
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return failed(FailureCause::kCertificateMismatch);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return failed(FailureCause::kCertificateExpired);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return failed(FailureCause::kUntrustedCertificate);
    // The rest, such as a revoked certificate, share one cause, so OpenSSL's own words go along to
    // tell them apart.
    default:
      return failed(FailureCause::kCertificateRejected,
                    curl().X509_verify_cert_error_string(verify));
  }
}

// OpenSSL's reason at the end of libcurl's text: "error:0A000410:SSL routines::sslv3 alert
// handshake failure" gives "sslv3 alert handshake failure".
std::string_view opensslReason(std::string_view detail) {
  // Without "::" the reason is empty, and handshakeFailure then ends at kTlsHandshake with no
  // detail. The returned view points into `detail`.
  if (const auto routines = detail.rfind("::"); routines != std::string_view::npos) {
    return detail.substr(routines + 2);
  }
  return {};
}

WireFailure handshakeFailure(std::string_view detail) {
  const std::string_view reason = opensslReason(detail);
  for (const std::string_view noCommonGround :
       {"handshake failure", "no shared cipher", "no ciphers available", "unsupported protocol",
        "protocol version", "no protocols available", "no suitable signature algorithm"}) {
    // Matched as a substring because alerts carry a prefix: "sslv3 alert handshake failure"
    // contains "handshake failure" and so gives kNoCommonTlsParameters.
    if (reason.find(noCommonGround) != std::string_view::npos) {
      return failed(FailureCause::kNoCommonTlsParameters);
    }
  }
  if (reason.find("unexpected eof") != std::string_view::npos) {
    return failed(FailureCause::kClosedWithoutReply);
  }
  return failed(FailureCause::kTlsHandshake, std::string(reason));
}

}  // namespace

WireFailure curlFailure(CURLcode code, CURL* easy, const char* detail) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return certificateFailure(easy);
    case CURLE_SSL_CONNECT_ERROR:
      // A string_view must not be built from a null pointer, so null counts as empty text.
      return handshakeFailure(detail ? detail : "");
    case CURLE_COULDNT_CONNECT: {
      const long error = osError(easy);
      if (error == ECONNREFUSED) return failed(FailureCause::kConnectionRefused);
      // With errno 0, strerror would describe success, so the detail stays empty.
      return failed(FailureCause::kCannotConnect, error ? systemWords(error) : "");
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return failed(FailureCause::kHostNotFound);
    case CURLE_OPERATION_TIMEDOUT:
      return failed(FailureCause::kTimedOut);
    case CURLE_GOT_NOTHING:
      return failed(FailureCause::kClosedWithoutReply);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // Only ECONNRESET counts as a reset; another errno, or none, is reported as a close without
      // reply.
      return failed(osError(easy) == ECONNRESET ? FailureCause::kConnectionReset
                                                : FailureCause::kClosedWithoutReply);
    case CURLE_PARTIAL_FILE:
      return failed(FailureCause::kBodyCut);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // among others, a reply without a status line
      return failed(FailureCause::kInvalidReply);
    case CURLE_URL_MALFORMAT:
      // The one case not of kind kFailed: the URL itself was refused.
      return WireFailure{WireFailure::Kind::kUrlRefused, FailureCause::kOther,
                         curl().easy_strerror(code)};
    case CURLE_OUT_OF_MEMORY:
      return failed(FailureCause::kOther, "out of memory");
    default:
      return failed(FailureCause::kOther, curl().easy_strerror(code));
  }
}

}  // namespace hn
