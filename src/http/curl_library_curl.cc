#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "http/curl_library.h"

namespace hn {
namespace {

// The libraries by the names Debian 12 gives them at run time; libcurl is the OpenSSL build.
constexpr const char* kCurl = "libcurl.so.4";
constexpr const char* kSsl = "libssl.so.3";
constexpr const char* kCrypto = "libcrypto.so.3";

// What libcurl and OpenSSL would read to write TLS secrets to a file (SSLKEYLOGFILE), to take
// their TLS settings, providers or engines from elsewhere, or to switch libcurl to another TLS
// library. SSL_CERT_FILE and SSL_CERT_DIR stay: they are how a private CA is trusted. No other
// program is started, so removing them from the environment loses nothing.
constexpr const char* kIgnoredVariables[] = {
    "SSLKEYLOGFILE",   "OPENSSL_CONF",    "OPENSSL_CONF_INCLUDE",
    "OPENSSL_MODULES", "OPENSSL_ENGINES", "CURL_SSL_BACKEND",
};

struct Loaded {
  CurlLibrary library{};
  std::string problem;  // empty when every function was found
};

// Opens `name` for the life of the process: the libraries' own exit handlers must still find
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
  CurlLibrary& f = loaded.library;
  for (const char* name : kIgnoredVariables) ::unsetenv(name);
  void* curl = open(kCurl, problem);
  void* ssl = open(kSsl, problem);
  void* crypto = open(kCrypto, problem);
  resolve(curl, "curl_global_init", f.global_init, problem);
  resolve(curl, "curl_easy_init", f.easy_init, problem);
  resolve(curl, "curl_easy_cleanup", f.easy_cleanup, problem);
  resolve(curl, "curl_easy_reset", f.easy_reset, problem);
  resolve(curl, "curl_easy_setopt", f.easy_setopt, problem);
  resolve(curl, "curl_easy_perform", f.easy_perform, problem);
  resolve(curl, "curl_easy_getinfo", f.easy_getinfo, problem);
  resolve(curl, "curl_easy_strerror", f.easy_strerror, problem);
  resolve(curl, "curl_slist_append", f.slist_append, problem);
  resolve(curl, "curl_slist_free_all", f.slist_free_all, problem);
  resolve(curl, "curl_url", f.url, problem);
  resolve(curl, "curl_url_set", f.url_set, problem);
  resolve(curl, "curl_url_cleanup", f.url_cleanup, problem);
  resolve(curl, "curl_url_strerror", f.url_strerror, problem);
  resolve(crypto, "X509_STORE_new", f.X509_STORE_new, problem);
  resolve(crypto, "X509_STORE_free", f.X509_STORE_free, problem);
  resolve(crypto, "X509_STORE_load_file", f.X509_STORE_load_file, problem);
  resolve(crypto, "X509_STORE_load_path", f.X509_STORE_load_path, problem);
  resolve(ssl, "SSL_CTX_set1_cert_store", f.SSL_CTX_set1_cert_store, problem);
  resolve(ssl, "SSL_CTX_get0_param", f.SSL_CTX_get0_param, problem);
  resolve(crypto, "X509_VERIFY_PARAM_set_hostflags", f.X509_VERIFY_PARAM_set_hostflags, problem);
  resolve(crypto, "X509_VERIFY_PARAM_set1_host", f.X509_VERIFY_PARAM_set1_host, problem);
  resolve(crypto, "X509_VERIFY_PARAM_set1_ip_asc", f.X509_VERIFY_PARAM_set1_ip_asc, problem);
  resolve(crypto, "X509_verify_cert_error_string", f.X509_verify_cert_error_string, problem);
  if (problem.empty() && f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    problem = "curl_global_init failed";
  }
  return loaded;
}

}  // namespace

Result<const CurlLibrary*> curlLibrary() {
  static const Loaded loaded = load();  // once, whichever thread comes first
  if (!loaded.problem.empty()) return Error{loaded.problem};
  return &loaded.library;
}

}  // namespace hn
