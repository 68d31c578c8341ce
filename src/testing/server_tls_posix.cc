/*
 * Speaks TLS inside the test process: Create loads a certificate chain and key into one SSL_CTX,
 * accept runs the server handshake on a connection's socket, and the stream it returns encrypts
 * and decrypts over that socket. Streams borrow the socket, which must outlive them. A failed
 * set-up aborts the process, while a failed handshake only yields no stream.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

#include "testing/server_tls.h"

namespace hn::testing {
namespace {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

[[noreturn]] void dieStarting(const std::string& why) {
  std::fprintf(stderr, "TestServer cannot start: %s\n", why.c_str());
  std::abort();
}

class TlsStream final : public ServerStream {
 public:
  TlsStream(const Socket& socket, SslPtr ssl) : socket_(socket), ssl_(std::move(ssl)) {}
  // OpenSSL's error queue belongs to the thread; entries left by failed reads or writes must not
  // outlast the stream.
  ~TlsStream() override { ERR_clear_error(); }

  long read(char* buffer, std::size_t size) override {
    std::size_t n = 0;
    // SSL_read_ex also fails at the end of the stream, so a client's close_notify gives -1 here
    // rather than 0.
    return SSL_read_ex(ssl_.get(), buffer, size, &n) == 1 ? static_cast<long>(n) : -1;
  }

  bool write(std::string_view data) override {
    while (!data.empty()) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &n) != 1) return false;
      data.remove_prefix(n);
    }
    return true;
  }

  void close() override {
    // Sends close_notify without waiting for the client's; it has to go out before the socket
    // stops sending.
    SSL_shutdown(ssl_.get());
    socket_.shutdownBoth();
  }

  void closeWithoutGoodbye() override { socket_.shutdownBoth(); }

  bool waitReadable(std::chrono::milliseconds limit) override {
    // Decrypted bytes may already wait inside OpenSSL, where polling the socket cannot see them.
    return SSL_pending(ssl_.get()) > 0 || socket_.waitReadable(limit);
  }

  bool resumed() const override { return SSL_session_reused(ssl_.get()) == 1; }

 private:
  const Socket& socket_;
  SslPtr ssl_;
};

class OpenSslServerTls final : public ServerTls {
 public:
  OpenSslServerTls(SslCtxPtr ctx, int port) : ctx_(std::move(ctx)), port_(port) {}
  int clientPort() const override { return port_; }

  std::unique_ptr<ServerStream> accept(const Socket& socket) override {
    SslPtr ssl(SSL_new(ctx_.get()));
    // SSL_set_fd leaves the descriptor's ownership with the Socket, so freeing the SSL does not
    // close it.
    if (!ssl || SSL_set_fd(ssl.get(), socket.handle()) != 1 || SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      return nullptr;
    }
    return std::make_unique<TlsStream>(socket, std::move(ssl));
  }

 private:
  SslCtxPtr ctx_;
  int port_;
};

}  // namespace

std::unique_ptr<ServerTls> ServerTls::Create(const std::string& dataFolder, std::string_view name,
                                             int listenerPort, bool rsaKeyExchangeOnly) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) dieStarting("SSL_CTX_new failed");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // The cipher list does not govern TLS 1.3 suites, so without the version cap a client could
  // still negotiate 1.3.
  if (rsaKeyExchangeOnly && (SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
                             SSL_CTX_set_cipher_list(ctx.get(), "AES128-GCM-SHA256") != 1)) {
    dieStarting("cannot limit TLS to RSA key exchange");
  }
  const std::string chain = dataFolder + "/" + std::string(name) + ".pem";
  const std::string key = dataFolder + "/" + std::string(name) + "-key.pem";
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), chain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
    dieStarting("cannot load " + chain);
  }
  return std::make_unique<OpenSslServerTls>(std::move(ctx), listenerPort);
}

}  // namespace hn::testing
