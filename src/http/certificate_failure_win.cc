/*
 * Turns what Windows says about a server certificate into a WireFailure with a cause and, for some
 * causes, a detail text. One path maps WinHTTP's secure-failure flags to a cause. The other takes
 * the certificate from the request, builds its chain and applies the system's SSL policy, which
 * also tells an incomplete chain from an untrusted root and lets the message give the issuer or
 * the names. If the policy passes, the chain's own trust status is consulted last.
 */
#include "http/certificate_failure_win.h"

#include <wincrypt.h>

#include <cstdio>
#include <memory>

#include "base/wide_text.h"

namespace hn {
namespace {

WireFailure failed(FailureCause cause, std::string detail = {}) {
  return WireFailure{WireFailure::Kind::kFailed, cause, std::move(detail)};
}

struct CertificateFree {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
// For memory the decoder allocates itself, which has to go back through LocalFree rather than
// delete.
struct LocalFreeing {
  void operator()(void* memory) const { LocalFree(memory); }
};

// "192.0.2.1", or an IPv6 address as eight groups ("2001:db8:0:0:0:0:0:1").
std::string ipText(const CRYPT_DATA_BLOB& address) {
  std::string text;
  // The longest part is ":ffff", five characters and the terminator. An address of neither 4 nor
  // 16 bytes yields empty text.
  char part[8];
  if (address.cbData == 4) {
    for (DWORD i = 0; i < 4; ++i) {
      std::snprintf(part, sizeof part, i == 0 ? "%u" : ".%u", address.pbData[i]);
      text += part;
    }
  } else if (address.cbData == 16) {
    for (DWORD i = 0; i < 16; i += 2) {
      // Two bytes in network order make one group: 0x0d and 0xb8 become 0xdb8 and print as "db8",
      // without a leading zero.
      std::snprintf(part, sizeof part, i == 0 ? "%x" : ":%x",
                    (address.pbData[i] << 8) | address.pbData[i + 1]);
      text += part;
    }
  }
  return text;
}

// "it names a.example, 192.0.2.1", or "it names none", as the POSIX transport says it.
std::string namesOf(PCCERT_CONTEXT certificate) {
  constexpr int kShown = 10;
  std::string names;
  int count = 0;
  const CERT_INFO& info = *certificate->pCertInfo;
  const PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  CERT_ALT_NAME_INFO* alternatives = nullptr;
  DWORD size = 0;
  // With the allocate flag the decoder stores the address of a new block in alternatives. The
  // names read below point into that block, so held must live until the loop ends.
  if (extension && CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME,
                                       extension->Value.pbData, extension->Value.cbData,
                                       CRYPT_DECODE_ALLOC_FLAG, nullptr, &alternatives, &size)) {
    const std::unique_ptr<CERT_ALT_NAME_INFO, LocalFreeing> held(alternatives);
    for (DWORD i = 0; i < alternatives->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = alternatives->rgAltEntry[i];
      std::string text;
      if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
        text = utf8FromWide(entry.pwszDNSName);
      } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
        text = ipText(entry.IPAddress);
      } else {
        // Other kinds of name, such as mail addresses, are neither listed nor counted.
        continue;
      }
      // Counting goes on past the tenth name so that the rest can be summed up: 12 names print ten
      // and then " and 2 more".
      if (++count <= kShown) names += (names.empty() ? "" : ", ") + text;
    }
  }
  if (count > kShown) names += " and " + std::to_string(count - kShown) + " more";
  return "it names " + (names.empty() ? std::string("none") : names);
}

// "CN=hnctl test intermediate", as RFC 4514 writes a name.
std::string issuerOf(PCCERT_CONTEXT certificate) {
  CERT_NAME_BLOB* issuer = &certificate->pCertInfo->Issuer;
  const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  // The first call measures, terminator included, so a size of 1 means an empty name. The second
  // fills the buffer, and the resize drops the terminator.
  const DWORD size = CertNameToStrW(X509_ASN_ENCODING, issuer, flags, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, issuer, flags, text.data(), size);
  text.resize(size - 1);
  return utf8FromWide(text);
}

}  // namespace

// Several flags can be set at once and the first test that matches wins: an untrusted issuer
// together with an invalid date gives kUntrustedCertificate. The general group comes last so that
// it can't hide a more precise cause. Other flags give no value.
std::optional<FailureCause> causeOfSecureFailureFlags(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return FailureCause::kCertificateRevoked;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return FailureCause::kUntrustedCertificate;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return FailureCause::kCertificateMismatch;
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return FailureCause::kCertificateExpired;
  }
  if (flags &
      (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT | WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE |
       WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)) {
    return FailureCause::kCertificateRejected;
  }
  return std::nullopt;
}

std::optional<WireFailure> certificateFailureOf(HINTERNET request, const std::wstring& host) {
  PCCERT_CONTEXT shown = nullptr;
  DWORD size = sizeof shown;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &shown, &size) || !shown) {
    return std::nullopt;
  }
  // The query hands over a context that the caller must free. It is held here through the call,
  // because certificateFailure borrows it and does not free it.
  const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(shown);
  return certificateFailure(shown, host);
}

// No value means either that no fault was found or that the chain or policy call itself failed;
// the result does not tell the two apart.
std::optional<WireFailure> certificateFailure(PCCERT_CONTEXT shown, const std::wstring& host) {
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainParameters{};
  chainParameters.cbSize = sizeof chainParameters;
  chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainParameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // The certificates the server sent come with the certificate's own store.
  if (!CertGetCertificateChain(nullptr, shown, nullptr, shown->hCertStore, &chainParameters,
                               CERT_CHAIN_CACHE_END_CERT, nullptr, &built)) {
    return std::nullopt;
  }
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);
  // The policy structure takes a writable pointer, so the host is copied; the copy has to outlive
  // the policy call.
  std::wstring serverName = host;
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.pwszServerName = serverName.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // A false return means that the check could not be made; the verdict on the chain is in
  // status.dwError.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &status)) {
    return std::nullopt;
  }
  // dwError is unsigned while the codes below are signed HRESULTs; the cast gives both the same
  // type.
  switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
      break;
    case CERT_E_CHAINING:  // no chain to any root: the server sent too little
      return failed(FailureCause::kIncompleteChain, issuerOf(shown));
    case CERT_E_UNTRUSTEDROOT:
    case TRUST_E_CERT_SIGNATURE:
      return failed(FailureCause::kUntrustedCertificate);
    case CERT_E_CN_NO_MATCH:
      return failed(FailureCause::kCertificateMismatch, namesOf(shown));
    case CERT_E_EXPIRED:
      return failed(FailureCause::kCertificateExpired);
    case CRYPT_E_REVOKED:
      return failed(FailureCause::kCertificateRevoked);
    default:
      return failed(FailureCause::kCertificateRejected,
                    "system policy error " + std::to_string(status.dwError));
  }
  // A policy that passed a chain its building found fault with (Wine's does): the chain's own
  // trust status tells.
  const DWORD trust = built->TrustStatus.dwErrorStatus;
  // These bits can be set together, so the order decides: a chain that is both partial and outside
  // its dates gives kIncompleteChain with the issuer's name.
  if (trust & CERT_TRUST_IS_REVOKED) return failed(FailureCause::kCertificateRevoked);
  if (trust & CERT_TRUST_IS_PARTIAL_CHAIN) {
    return failed(FailureCause::kIncompleteChain, issuerOf(shown));
  }
  if (trust & CERT_TRUST_IS_UNTRUSTED_ROOT) return failed(FailureCause::kUntrustedCertificate);
  if (trust & CERT_TRUST_IS_NOT_TIME_VALID) return failed(FailureCause::kCertificateExpired);
  return std::nullopt;
}

}  // namespace hn
