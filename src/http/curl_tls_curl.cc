#include <openssl/x509v3.h>

#include <cstdlib>

#include "base/text.h"
#include "http/curl_library.h"
#include "http/curl_tls.h"

namespace hn {
namespace {

// The TLS 1.2 suites of a modern client: key exchange with forward secrecy (ECDHE), AEAD
// ciphers only. The security level keeps keys and signatures strong whatever the system's
// OpenSSL configuration says.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:@SECLEVEL=2";

const CurlLibrary& curl() {
  return **curlLibrary();
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string curlDefault(CURL* easy, CURLINFO which) {
  char* path = nullptr;
  if (!easy || curl().easy_getinfo(easy, which, &path) != CURLE_OK || !path) return "";
  return path;
}

bool isIpAddress(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

// Each new TLS context gets the shared anchors, and a name check that, unlike libcurl's own,
// never falls back on the subject's common name.
CURLcode onNewTlsContext(CURL*, void* context, void* user) {
  auto* tls = static_cast<SSL_CTX*>(context);
  const auto& check = *static_cast<const TlsCheck*>(user);
  curl().SSL_CTX_set1_cert_store(tls, check.store);
  X509_VERIFY_PARAM* param = curl().SSL_CTX_get0_param(tls);
  curl().X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int named =
      isIpAddress(check.host)
          ? curl().X509_VERIFY_PARAM_set1_ip_asc(param, check.host.c_str())
          : curl().X509_VERIFY_PARAM_set1_host(param, check.host.c_str(), check.host.size());
  return named == 1 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

}  // namespace

void StoreRelease::operator()(X509_STORE* store) const {
  curl().X509_STORE_free(store);
}

TrustAnchors loadTrustAnchors(const HttpSettings& settings, CURL* easy) {
  TrustAnchors trust;
  std::string caFile = environment("SSL_CERT_FILE");
  std::string caPath = environment("SSL_CERT_DIR");
  if (caFile.empty()) caFile = curlDefault(easy, CURLINFO_CAINFO);
  if (caPath.empty()) caPath = curlDefault(easy, CURLINFO_CAPATH);
  trust.store.reset(curl().X509_STORE_new());
  if (!trust.store) {
    trust.problem = "out of memory";
    return trust;
  }
  X509_STORE* store = trust.store.get();
  if (!caFile.empty() && curl().X509_STORE_load_file(store, caFile.c_str()) != 1) {
    trust.problem = "cannot read CA file " + quoted(caFile);
  }
  if (!caPath.empty() && curl().X509_STORE_load_path(store, caPath.c_str()) != 1) {
    trust.problem = "cannot use CA directory " + quoted(caPath);
  }
  if (!settings.extraCaFile.empty() &&
      curl().X509_STORE_load_file(store, settings.extraCaFile.c_str()) != 1) {
    trust.problem = "cannot read CA file " + quoted(settings.extraCaFile);
  }
  return trust;
}

CURLcode setTlsOptions(CURL* easy, TlsCheck& check) {
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl().easy_setopt(easy, option, value);
  };
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_CIPHER_LIST, kTls12Suites);
  set(CURLOPT_CAINFO, nullptr);  // the shared store is the only source of trust
  set(CURLOPT_CAPATH, nullptr);
  set(CURLOPT_SSL_CTX_FUNCTION, onNewTlsContext);
  set(CURLOPT_SSL_CTX_DATA, &check);
  return code;
}

}  // namespace hn
