// The libcurl and OpenSSL functions of the libcurl transport, loaded by the first exchange.
// Linking them would make every start load libcurl's thirty-odd libraries, which costs far more
// than all else that a run ending at its options does.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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
};

/// The functions, loaded by the first call (libcurl initialised too); later calls give the same.
/// An error names the library or function that could not be loaded.
Result<const CurlLibrary*> curlLibrary();

}  // namespace hn
