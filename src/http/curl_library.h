// The libcurl and OpenSSL functions of the libcurl transport, loaded by the first exchange.
// Linking them would make every start load libcurl's thirty-odd libraries, which costs far more
// than all else that a run ending at its options does.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/result.h"

namespace hn {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* easy);
  void (*easy_reset)(CURL* easy);
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* easy);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned flags);
  void (*url_cleanup)(CURLU* url);
  const char* (*url_strerror)(CURLUcode code);
  // OpenSSL: the copy that libcurl itself uses.
  X509_STORE* (*X509_STORE_new)();
  void (*X509_STORE_free)(X509_STORE* store);
  int (*X509_STORE_load_file)(X509_STORE* store, const char* file);
  int (*X509_STORE_load_path)(X509_STORE* store, const char* path);
  void (*SSL_CTX_set1_cert_store)(SSL_CTX* context, X509_STORE* store);
  X509_VERIFY_PARAM* (*SSL_CTX_get0_param)(SSL_CTX* context);
  void (*X509_VERIFY_PARAM_set_hostflags)(X509_VERIFY_PARAM* param, unsigned flags);
  int (*X509_VERIFY_PARAM_set1_host)(X509_VERIFY_PARAM* param, const char* name, size_t length);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(X509_VERIFY_PARAM* param, const char* address);
  const char* (*X509_verify_cert_error_string)(long code);
};

/// The functions, loaded by the first call (libcurl initialised too); later calls give the same.
/// Before that, the variables through which the environment would have libcurl or OpenSSL
/// write TLS secrets or set TLS up otherwise are removed from this process's environment.
/// An error names the library or function that could not be loaded.
Result<const CurlLibrary*> curlLibrary();

}  // namespace hn
