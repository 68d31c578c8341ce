#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "http/openssl_library.h"

namespace hn {
namespace {

// The libraries by the names Debian 12 gives them at run time.
constexpr const char* kSsl = "libssl.so.3";
constexpr const char* kCrypto = "libcrypto.so.3";

// What a TLS library would read to write the secrets of every session to a file
// (SSLKEYLOGFILE), or to take its settings, providers or engines from another configuration.
// SSL_CERT_FILE and SSL_CERT_DIR stay: they are how a private CA is trusted. No other program is
// started, so removing them from the environment loses nothing.
constexpr const char* kIgnoredVariables[] = {
    "SSLKEYLOGFILE", "OPENSSL_CONF", "OPENSSL_CONF_INCLUDE", "OPENSSL_MODULES", "OPENSSL_ENGINES",
};

struct Loaded {
  OpenSslLibrary library{};
  std::string problem;  // empty when every function was found
};

// Opens `name` for the life of the process: the library's own exit handlers must still find
// their code, so nothing is ever closed.
void* open(const char* name, std::string& problem) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle && problem.empty()) {
    const char* why = ::dlerror();
    problem = std::string("cannot load ") + name + (why ? std::string(": ") + why : "");
  }
  return handle;
}

template <class Function>
void resolve(void* library, const char* name, Function& function, std::string& problem) {
  if (!library) return;
  void* symbol = ::dlsym(library, name);
  if (!symbol) {
    if (problem.empty()) problem = std::string("cannot find ") + name;
    return;
  }
  function = reinterpret_cast<Function>(symbol);
}

Loaded load() {
  Loaded loaded;
  std::string& problem = loaded.problem;
  OpenSslLibrary& f = loaded.library;
  for (const char* name : kIgnoredVariables) ::unsetenv(name);
  void* s = open(kSsl, problem);
  void* c = open(kCrypto, problem);
#define HN_RESOLVE(library, name) resolve(library, #name, f.name, problem)
  HN_RESOLVE(s, OPENSSL_init_ssl);
  HN_RESOLVE(s, TLS_client_method);
  HN_RESOLVE(s, SSL_CTX_new);
  HN_RESOLVE(s, SSL_CTX_free);
  HN_RESOLVE(s, SSL_CTX_ctrl);
  HN_RESOLVE(s, SSL_CTX_set_options);
  HN_RESOLVE(s, SSL_CTX_set_cipher_list);
  HN_RESOLVE(s, SSL_CTX_set_verify);
  HN_RESOLVE(s, SSL_CTX_set_cert_store);
  HN_RESOLVE(s, SSL_CTX_sess_set_new_cb);
  HN_RESOLVE(s, SSL_new);
  HN_RESOLVE(s, SSL_free);
  HN_RESOLVE(s, SSL_set_fd);
  HN_RESOLVE(s, SSL_ctrl);
  HN_RESOLVE(s, SSL_set1_host);
  HN_RESOLVE(s, SSL_get0_param);
  HN_RESOLVE(s, SSL_set_alpn_protos);
  HN_RESOLVE(s, SSL_set_session);
  HN_RESOLVE(s, SSL_set_ex_data);
  HN_RESOLVE(s, SSL_get_ex_data);
  HN_RESOLVE(s, SSL_connect);
  HN_RESOLVE(s, SSL_read_ex);
  HN_RESOLVE(s, SSL_write_ex);
  HN_RESOLVE(s, SSL_get_error);
  HN_RESOLVE(s, SSL_shutdown);
  HN_RESOLVE(s, SSL_get_verify_result);
  HN_RESOLVE(s, SSL_SESSION_free);
  HN_RESOLVE(c, X509_STORE_new);
  HN_RESOLVE(c, X509_STORE_free);
  HN_RESOLVE(c, X509_STORE_load_file);
  HN_RESOLVE(c, X509_STORE_load_path);
  HN_RESOLVE(c, X509_get_default_cert_file);
  HN_RESOLVE(c, X509_get_default_cert_dir);
  HN_RESOLVE(c, X509_VERIFY_PARAM_set1_ip_asc);
  HN_RESOLVE(c, X509_VERIFY_PARAM_set_hostflags);
  HN_RESOLVE(c, X509_verify_cert_error_string);
  HN_RESOLVE(c, ERR_get_error);
  HN_RESOLVE(c, ERR_reason_error_string);
  HN_RESOLVE(c, ERR_clear_error);
#undef HN_RESOLVE
  if (problem.empty() && f.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) {
    problem = "cannot start OpenSSL";
  }
  return loaded;
}

}  // namespace

Result<const OpenSslLibrary*> openSslLibrary() {
  static const Loaded loaded = load();  // once, whichever thread comes first
  if (!loaded.problem.empty()) return Error{loaded.problem};
  return &loaded.library;
}

}  // namespace hn
