// The connections of the POSIX transport: TCP to every address of a host in turn, a new attempt
// each time the last one has not connected within a quarter second, TLS over each for https,
// and the first that completes its handshake kept; every wait is bounded by the exchange's
// deadline.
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

/// "127.0.0.1:443", "[::1]:443".
std::string addressText(const SocketAddress& address);

/// How long an attempt to connect may go unanswered before the next address is tried as well.
inline constexpr std::chrono::milliseconds kNextAddressDelay{250};

/// The addresses of host names, looked up with a deadline and kept for a minute, as HTTP
/// clients commonly keep them: a run asks for the same host again and again.
class Resolver {
 public:
  /// The addresses of `host` (a name or an address) for TCP to `port`.
  /// The address that last won a connection to them comes first.
  Result<std::vector<SocketAddress>, WireFailure> resolve(const std::string& host, int port,
                                                          Deadline deadline);
  /// Puts `address` first among the kept addresses of `host` and `port`.
  void prefer(const std::string& host, int port, const SocketAddress& address);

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
  /// under `sessionKey`. The address that wins is preferred by the resolver from then on; each
  /// address tried is added to `tried`, with how it went.
  static Result<std::unique_ptr<Connection>, WireFailure> open(
      Resolver& resolver, const std::string& host, int port, TlsContext* tls,
      const std::string& sessionKey, Deadline deadline, std::vector<AddressTried>& tried);
  /// Opens one to the first of `addresses` that connects (and completes TLS), each started
  /// `nextAddressDelay` after the one before it unless that failed sooner.
  static Result<std::unique_ptr<Connection>, WireFailure> openFirst(
      const std::vector<SocketAddress>& addresses, const std::string& host, TlsContext* tls,
      const std::string& sessionKey, Deadline deadline, std::vector<AddressTried>& tried,
      std::chrono::milliseconds nextAddressDelay = kNextAddressDelay);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// The address this connection goes to.
  const SocketAddress& peer() const { return peer_; }
  /// Bounds every later wait.
  void setDeadline(Deadline deadline) { deadline_ = deadline; }
  /// Sends all of `bytes`.
  Status<WireFailure> write(std::string_view bytes);
  Result<std::size_t, WireFailure> read(char* buffer, std::size_t size) override;
  /// Whether there is anything to read while the connection idles: the server's close (TLS
  /// close_notify, FIN or reset), or bytes it had no reason to send.
  bool closedWhileIdle() const;

 private:
  class Race;

  Connection(int fd, const SocketAddress& peer, Deadline deadline, bool guardPipe)
      : fd_(fd), peer_(peer), deadline_(deadline), guardPipe_(guardPipe) {}
  Status<WireFailure> beginTls(TlsContext& tls, const std::string& host, const std::string& key);
  // One step of the TLS handshake: 0 once it is complete, else what to wait for (POLLIN or
  // POLLOUT).
  Result<short, WireFailure> stepTls();
  // Waits until the socket can be read (or written, `forWrite`) before the deadline.
  Status<WireFailure> wait(bool forWrite) const;

  int fd_;
  SocketAddress peer_;
  Deadline deadline_;
  bool guardPipe_;  // SIGPIPE is not ignored: writes block it (see QuietBrokenPipe)
  SSL* ssl_ = nullptr;
  TlsSessionTag tag_;
};

}  // namespace hn
