// TLS of the libcurl transport: the trust anchors, read once and shared by every connection, and
// the strict settings each transfer gets.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "http/http_client.h"

namespace hn {

struct StoreRelease {
  void operator()(X509_STORE* store) const;
};
using StoreHandle = std::unique_ptr<X509_STORE, StoreRelease>;

/// The system store, redirected by SSL_CERT_FILE and SSL_CERT_DIR as OpenSSL's own tools do,
/// plus the extra PEM file of the settings.
struct TrustAnchors {
  StoreHandle store;
  std::string problem;  // why the anchors could not be set up; every https request fails with it
};

/// Reads the trust anchors; `easy` tells libcurl's default CA file and directory.
TrustAnchors loadTrustAnchors(const HttpSettings& settings, CURL* easy);

/// What each new TLS context of a transfer is given: the shared anchors and the host that a
/// subject alternative name of the certificate must name.
struct TlsCheck {
  X509_STORE* store = nullptr;
  std::string host;  // a DNS name, or an IP address without brackets
};

/// Sets the TLS options of the next transfer on `easy`: TLS 1.2 at least, with only the
/// forward-secret AEAD suites (ECDHE with AES-GCM or ChaCha20-Poly1305) in TLS 1.2 and those of
/// the platform in TLS 1.3, the peer and its name verified against `check`, which must outlive
/// the transfer. Gives the first option libcurl refused, or CURLE_OK.
CURLcode setTlsOptions(CURL* easy, TlsCheck& check);

}  // namespace hn
