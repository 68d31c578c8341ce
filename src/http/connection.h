// The connections of the POSIX transport: TCP to the first address of a host that accepts, TLS
// over it for https, and every wait bounded by the exchange's deadline.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/failure.h"
#include "http/http_client.h"
#include "http/reply_framing.h"

namespace hn {

using Deadline = std::chrono::steady_clock::time_point;

/// One address to connect to.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

/// The addresses of host names, looked up with a deadline and kept for a minute, as HTTP
/// clients commonly keep them: a run asks for the same host again and again.
class Resolver {
 public:
  /// The addresses of `host` (a name or an address) for TCP to `port`.
  Result<std::vector<SocketAddress>, WireFailure> resolve(const std::string& host, int port,
                                                          Deadline deadline);

 private:
  struct Entry {
    std::vector<SocketAddress> addresses;
    std::chrono::steady_clock::time_point expires;
  };
  std::map<std::string, Entry> cache_;
};

/// TLS as a strict client speaks it: TLS 1.2 at least, in TLS 1.2 only the forward-secret AEAD
/// suites (ECDHE with AES-GCM or ChaCha20-Poly1305), in TLS 1.3 the platform's; the peer's chain
/// checked against the trust anchors, and its name against the subject alternative names only.
/// One context for the whole process, so that every connection to a host after the first
/// resumes the TLS session of an earlier one.
class TlsContext {
 public:
  /// The context with the system's trust store (as SSL_CERT_FILE and SSL_CERT_DIR point it) and
  /// the settings' extra CA file; an error says what could not be read or set up.
  static Result<std::unique_ptr<TlsContext>, std::string> Create(const HttpSettings& settings);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  /// A TLS session to start with `host`, resuming the last one kept under `key`.
  SSL* newSession(const std::string& host, const std::string& key);
  /// Keeps `session` (its reference is taken over) for the next connection under `key`.
  void remember(const std::string& key, SSL_SESSION* session);

 private:
  TlsContext() = default;

  SSL_CTX* context_ = nullptr;
  std::map<std::string, SSL_SESSION*> sessions_;
};

/// Which context and key a TLS connection's new sessions are kept under.
struct TlsSessionTag {
  TlsContext* tls = nullptr;
  std::string key;
};

/// One connection; closed (with TLS's close_notify, not waited for) when destroyed.
class Connection final : public ByteSource {
 public:
  /// Opens one to `host` at `port`, with TLS from `tls` when it is not nullptr, sessions kept
  /// under `sessionKey`.
  static Result<std::unique_ptr<Connection>, WireFailure> open(Resolver& resolver,
                                                               const std::string& host, int port,
                                                               TlsContext* tls,
                                                               const std::string& sessionKey,
                                                               Deadline deadline);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Bounds every later wait.
  void setDeadline(Deadline deadline) { deadline_ = deadline; }
  /// Sends all of `bytes`.
  Status<WireFailure> write(std::string_view bytes);
  Result<std::size_t, WireFailure> read(char* buffer, std::size_t size) override;
  /// Whether there is anything to read while the connection idles: the server's close (TLS
  /// close_notify, FIN or reset), or bytes it had no reason to send.
  bool closedWhileIdle() const;

 private:
  Connection(int fd, Deadline deadline) : fd_(fd), deadline_(deadline) {}
  Status<WireFailure> startTls(TlsContext& tls, const std::string& host, const std::string& key);
  // Waits until the socket can be read (or written, `forWrite`) before the deadline.
  Status<WireFailure> wait(bool forWrite) const;

  int fd_;
  Deadline deadline_;
  SSL* ssl_ = nullptr;
  TlsSessionTag tag_;
};

}  // namespace hn
