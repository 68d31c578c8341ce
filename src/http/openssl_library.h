// The OpenSSL functions of the POSIX transport, loaded by the first exchange. Linking them would
// load and relocate libssl and libcrypto at every start, which costs more than all else that a
// run ending at its options does.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace hn {

struct OpenSslLibrary {
  // libssl
  int (*OPENSSL_init_ssl)(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings);
  const SSL_METHOD* (*TLS_client_method)();
  SSL_CTX* (*SSL_CTX_new)(const SSL_METHOD* method);
  void (*SSL_CTX_free)(SSL_CTX* context);
  long (*SSL_CTX_ctrl)(SSL_CTX* context, int command, long value, void* pointer);
  std::uint64_t (*SSL_CTX_set_options)(SSL_CTX* context, std::uint64_t options);
  int (*SSL_CTX_set_cipher_list)(SSL_CTX* context, const char* list);
  void (*SSL_CTX_set_verify)(SSL_CTX* context, int mode, SSL_verify_cb callback);
  void (*SSL_CTX_set_cert_store)(SSL_CTX* context, X509_STORE* store);
  void (*SSL_CTX_sess_set_new_cb)(SSL_CTX* context, int (*callback)(SSL*, SSL_SESSION*));
  SSL* (*SSL_new)(SSL_CTX* context);
  void (*SSL_free)(SSL* ssl);
  int (*SSL_set_fd)(SSL* ssl, int fd);
  long (*SSL_ctrl)(SSL* ssl, int command, long value, void* pointer);
  int (*SSL_set1_host)(SSL* ssl, const char* host);
  X509_VERIFY_PARAM* (*SSL_get0_param)(SSL* ssl);
  int (*SSL_set_alpn_protos)(SSL* ssl, const unsigned char* protocols, unsigned length);
  int (*SSL_set_session)(SSL* ssl, SSL_SESSION* session);
  int (*SSL_set_ex_data)(SSL* ssl, int index, void* data);
  void* (*SSL_get_ex_data)(const SSL* ssl, int index);
  int (*SSL_connect)(SSL* ssl);
  int (*SSL_read_ex)(SSL* ssl, void* buffer, std::size_t size, std::size_t* read);
  int (*SSL_write_ex)(SSL* ssl, const void* buffer, std::size_t size, std::size_t* written);
  int (*SSL_get_error)(const SSL* ssl, int result);
  int (*SSL_shutdown)(SSL* ssl);
  long (*SSL_get_verify_result)(const SSL* ssl);
  void (*SSL_SESSION_free)(SSL_SESSION* session);
  // libcrypto
  X509_STORE* (*X509_STORE_new)();
  void (*X509_STORE_free)(X509_STORE* store);
  int (*X509_STORE_load_file)(X509_STORE* store, const char* file);
  int (*X509_STORE_load_path)(X509_STORE* store, const char* path);
  const char* (*X509_get_default_cert_file)();
  const char* (*X509_get_default_cert_dir)();
  int (*X509_VERIFY_PARAM_set1_ip_asc)(X509_VERIFY_PARAM* param, const char* address);
  void (*X509_VERIFY_PARAM_set_hostflags)(X509_VERIFY_PARAM* param, unsigned flags);
  const char* (*X509_verify_cert_error_string)(long code);
  unsigned long (*ERR_get_error)();
  const char* (*ERR_reason_error_string)(unsigned long error);
  void (*ERR_clear_error)();
};

/// The functions, loaded by the first call; later calls give the same. Before that, the
/// variables through which the environment would have OpenSSL (or any TLS library of this
/// process) write TLS secrets or take its settings from elsewhere are removed from this
/// process's environment. An error names the library or function that could not be loaded.
Result<const OpenSslLibrary*> openSslLibrary();

/// The loaded functions; only once openSslLibrary() succeeded.
inline const OpenSslLibrary& ssl() {
  return **openSslLibrary();
}

}  // namespace hn
