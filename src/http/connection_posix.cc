#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "http/connection.h"
#include "http/openssl_library.h"

namespace hn {
namespace {

using Clock = std::chrono::steady_clock;

// The TLS 1.2 suites of a modern client: key exchange with forward secrecy (ECDHE), AEAD
// ciphers only. The security level keeps keys and signatures strong whatever the system's
// OpenSSL configuration says.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:@SECLEVEL=2";

// How long a looked-up address list is used again.
constexpr std::chrono::seconds kAddressLifetime{60};

WireFailure failed(FailureCause cause, std::string detail = {}) {
  return WireFailure{WireFailure::Kind::kFailed, cause, std::move(detail)};
}

// "Connection reset by peer" as "connection reset by peer".
std::string systemWords(int error) {
  std::string words = std::strerror(error);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') {
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  }
  return words;
}

int remainingMs(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  constexpr long long kDay = 24LL * 60 * 60 * 1000;
  return static_cast<int>(std::clamp<long long>(left, 0, kDay));
}

bool isIpAddress(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Writing to a connection the peer closed raises SIGPIPE, which ends the process; OpenSSL
// writes with plain write(2). Held, the signal is blocked on this thread and a pending one
// dropped afterwards.
class QuietBrokenPipe {
 public:
  QuietBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~QuietBrokenPipe() {
    sigset_t pending;
    sigemptyset(&pending);
    if (!sigismember(&old_, SIGPIPE) && ::sigpending(&pending) == 0 &&
        sigismember(&pending, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec now{};
      ::sigtimedwait(&pipe, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  QuietBrokenPipe(const QuietBrokenPipe&) = delete;
  QuietBrokenPipe& operator=(const QuietBrokenPipe&) = delete;

 private:
  sigset_t old_;
};

// A lookup that outlives the wait for it, when the deadline comes first.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int error = 0;
  std::vector<SocketAddress> addresses;
};

void lookUp(const std::string& host, int port, int flags, Lookup& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    SocketAddress address;
    address.size =
        static_cast<socklen_t>(std::min<std::size_t>(entry->ai_addrlen, sizeof address.storage));
    std::memcpy(&address.storage, entry->ai_addr, address.size);
    addresses.push_back(address);
  }
  if (found) ::freeaddrinfo(found);
  const std::lock_guard lock(lookup.mutex);
  lookup.error = error;
  lookup.addresses = std::move(addresses);
  lookup.finished = true;
  lookup.done.notify_all();
}

WireFailure lookupFailure(int error) {
  if (error == EAI_MEMORY) return failed(FailureCause::kOther, "out of memory");
  if (error == EAI_SYSTEM) return failed(FailureCause::kOther, systemWords(errno));
  return failed(FailureCause::kHostNotFound);
}

// The cause of a failed handshake on `session`.
WireFailure handshakeFailure(SSL* session, int result) {
  const long verify = ssl().SSL_get_verify_result(session);
  switch (verify) {
    case X509_V_OK:
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return failed(FailureCause::kCertificateMismatch);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return failed(FailureCause::kCertificateExpired);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return failed(FailureCause::kUntrustedCertificate);
    default:
      return failed(FailureCause::kCertificateRejected,
                    ssl().X509_verify_cert_error_string(verify));
  }
  const int error = ssl().SSL_get_error(session, result);
  if (error == SSL_ERROR_SYSCALL) {
    if (errno == ECONNRESET) return failed(FailureCause::kConnectionReset);
    return failed(FailureCause::kClosedWithoutReply);
  }
  const char* reason = ssl().ERR_reason_error_string(ssl().ERR_get_error());
  const std::string_view words = reason ? reason : "";
  for (const std::string_view noCommonGround :
       {"handshake failure", "no shared cipher", "no ciphers available", "unsupported protocol",
        "protocol version", "no protocols available", "no suitable signature algorithm"}) {
    if (words.find(noCommonGround) != std::string_view::npos) {
      return failed(FailureCause::kNoCommonTlsParameters);
    }
  }
  if (words.find("unexpected eof") != std::string_view::npos) {
    return failed(FailureCause::kClosedWithoutReply);
  }
  return failed(FailureCause::kTlsHandshake, std::string(words));
}

// Keeps each new session (TLS 1.3 sends them after the handshake) for the next connection.
int onNewSession(SSL* connection, SSL_SESSION* session) {
  auto* tag = static_cast<TlsSessionTag*>(ssl().SSL_get_ex_data(connection, 0));
  if (!tag || !tag->tls) return 0;
  tag->tls->remember(tag->key, session);
  return 1;  // the reference is kept
}

}  // namespace

Result<std::vector<SocketAddress>, WireFailure> Resolver::resolve(const std::string& host, int port,
                                                                  Deadline deadline) {
  const auto now = Clock::now();
  const std::string key = host + ":" + std::to_string(port);
  if (const auto cached = cache_.find(key);
      cached != cache_.end() && now < cached->second.expires) {
    return cached->second.addresses;
  }
  auto lookup = std::make_shared<Lookup>();
  if (isIpAddress(host)) {
    lookUp(host, port, AI_NUMERICHOST, *lookup);
  } else {
    // The system's resolver knows no deadline: the lookup runs on a thread of its own, which
    // is left to finish alone when the deadline comes first.
    try {
      std::thread([lookup, host, port] { lookUp(host, port, 0, *lookup); }).detach();
    } catch (const std::system_error&) {
      lookUp(host, port, 0, *lookup);
    }
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
    return failed(FailureCause::kTimedOut);
  }
  if (lookup->error != 0) return lookupFailure(lookup->error);
  if (lookup->addresses.empty()) return failed(FailureCause::kHostNotFound);
  cache_[key] = Entry{lookup->addresses, now + kAddressLifetime};
  return std::move(lookup->addresses);
}

Result<std::unique_ptr<TlsContext>, std::string> TlsContext::Create(const HttpSettings& settings) {
  if (auto loaded = openSslLibrary(); !loaded) return loaded.error().text.str();
  std::unique_ptr<TlsContext> tls(new TlsContext());
  SSL_CTX* context = ssl().SSL_CTX_new(ssl().TLS_client_method());
  if (!context) return std::string("out of memory");
  tls->context_ = context;
  X509_STORE* store = ssl().X509_STORE_new();
  if (!store) return std::string("out of memory");
  ssl().SSL_CTX_set_cert_store(context, store);  // the context owns it from here
  const char* fileVariable = std::getenv("SSL_CERT_FILE");
  const char* dirVariable = std::getenv("SSL_CERT_DIR");
  const std::string caFile =
      fileVariable && *fileVariable ? fileVariable : ssl().X509_get_default_cert_file();
  const std::string caDir =
      dirVariable && *dirVariable ? dirVariable : ssl().X509_get_default_cert_dir();
  // A missing default file or folder just trusts nothing; one that was named must be there.
  if (ssl().X509_STORE_load_file(store, caFile.c_str()) != 1 && fileVariable && *fileVariable) {
    return "cannot read CA file " + quoted(caFile);
  }
  if (ssl().X509_STORE_load_path(store, caDir.c_str()) != 1 && dirVariable && *dirVariable) {
    return "cannot use CA directory " + quoted(caDir);
  }
  if (!settings.extraCaFile.empty() &&
      ssl().X509_STORE_load_file(store, settings.extraCaFile.c_str()) != 1) {
    return "cannot read CA file " + quoted(settings.extraCaFile);
  }
  ssl().ERR_clear_error();  // what the loads above left
  const bool configured =
      ssl().SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) == 1 &&
      ssl().SSL_CTX_set_cipher_list(context, kTls12Suites) == 1;
  if (!configured) return std::string("cannot set up TLS");
  ssl().SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  ssl().SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  ssl().SSL_CTX_ctrl(context, SSL_CTRL_SET_SESS_CACHE_MODE,
                     SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
  ssl().SSL_CTX_sess_set_new_cb(context, onNewSession);
  return tls;
}

TlsContext::~TlsContext() {
  for (const auto& [key, session] : sessions_) ssl().SSL_SESSION_free(session);
  if (context_) ssl().SSL_CTX_free(context_);
}

SSL* TlsContext::newSession(const std::string& host, const std::string& key) {
  SSL* session = ssl().SSL_new(context_);
  if (!session) return nullptr;
  X509_VERIFY_PARAM* param = ssl().SSL_get0_param(session);
  // The name must be in a subject alternative name; the subject's common name never counts.
  ssl().X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = false;
  if (isIpAddress(host)) {
    named = ssl().X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    named = ssl().SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           const_cast<char*>(host.c_str())) == 1 &&
            ssl().SSL_set1_host(session, host.c_str()) == 1;
  }
  static constexpr unsigned char kHttp11[] = "\x08http/1.1";
  if (!named || ssl().SSL_set_alpn_protos(session, kHttp11, sizeof kHttp11 - 1) != 0) {
    ssl().SSL_free(session);
    return nullptr;
  }
  if (const auto kept = sessions_.find(key); kept != sessions_.end()) {
    ssl().SSL_set_session(session, kept->second);
  }
  return session;
}

void TlsContext::remember(const std::string& key, SSL_SESSION* session) {
  SSL_SESSION*& kept = sessions_[key];
  if (kept) ssl().SSL_SESSION_free(kept);
  kept = session;
}

Result<std::unique_ptr<Connection>, WireFailure> Connection::open(Resolver& resolver,
                                                                  const std::string& host, int port,
                                                                  TlsContext* tls,
                                                                  const std::string& sessionKey,
                                                                  Deadline deadline) {
  auto addresses = resolver.resolve(host, port, deadline);
  if (!addresses) return std::move(addresses).error();
  WireFailure last = failed(FailureCause::kCannotConnect);
  for (const SocketAddress& address : *addresses) {
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            IPPROTO_TCP);
    if (fd < 0) {
      last = failed(FailureCause::kCannotConnect, systemWords(errno));
      continue;
    }
    std::unique_ptr<Connection> connection(new Connection(fd, deadline));
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // requests go out at once
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0) {
      if (errno != EINPROGRESS) {
        const int error = errno;
        last = failed(
            error == ECONNREFUSED ? FailureCause::kConnectionRefused : FailureCause::kCannotConnect,
            error == ECONNREFUSED ? "" : systemWords(error));
        continue;
      }
      if (auto ready = connection->wait(true); !ready) return std::move(ready).error();
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        last = failed(
            error == ECONNREFUSED ? FailureCause::kConnectionRefused : FailureCause::kCannotConnect,
            error == ECONNREFUSED ? "" : systemWords(error));
        continue;
      }
    }
    if (tls) {
      if (auto started = connection->startTls(*tls, host, sessionKey); !started) {
        return std::move(started).error();
      }
    }
    return connection;
  }
  return last;
}

Connection::~Connection() {
  if (ssl_) {
    const QuietBrokenPipe quiet;
    ssl().SSL_shutdown(ssl_);  // close_notify, without waiting for the peer's
    ssl().SSL_free(ssl_);
    ssl().ERR_clear_error();
  }
  ::close(fd_);
}

Status<WireFailure> Connection::startTls(TlsContext& tls, const std::string& host,
                                         const std::string& key) {
  ssl_ = tls.newSession(host, key);
  if (!ssl_ || ssl().SSL_set_fd(ssl_, fd_) != 1) return failed(FailureCause::kTlsHandshake);
  tag_ = TlsSessionTag{&tls, key};
  ssl().SSL_set_ex_data(ssl_, 0, &tag_);
  for (;;) {
    ssl().ERR_clear_error();
    const int result = ssl().SSL_connect(ssl_);
    if (result == 1) return Ok;
    const int error = ssl().SSL_get_error(ssl_, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      return handshakeFailure(ssl_, result);
    }
    if (auto ready = wait(error == SSL_ERROR_WANT_WRITE); !ready) return ready;
  }
}

Status<WireFailure> Connection::wait(bool forWrite) const {
  pollfd watched{fd_, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  for (;;) {
    const int left = remainingMs(deadline_);
    if (left == 0) return failed(FailureCause::kTimedOut);
    const int ready = ::poll(&watched, 1, left);
    if (ready > 0) return Ok;
    if (ready < 0 && errno != EINTR) return failed(FailureCause::kOther, systemWords(errno));
  }
}

Status<WireFailure> Connection::write(std::string_view bytes) {
  const QuietBrokenPipe quiet;
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (ssl_) {
      ssl().ERR_clear_error();
      if (ssl().SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) {
        const int error = ssl().SSL_get_error(ssl_, 0);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          if (auto ready = wait(error == SSL_ERROR_WANT_WRITE); !ready) return ready;
          continue;
        }
        return failed(FailureCause::kConnectionReset);
      }
    } else {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return failed(FailureCause::kConnectionReset);
        if (auto ready = wait(true); !ready) return ready;
        continue;
      }
      written = static_cast<std::size_t>(sent);
    }
    bytes.remove_prefix(written);
  }
  return Ok;
}

Result<std::size_t, WireFailure> Connection::read(char* buffer, std::size_t size) {
  for (;;) {
    if (ssl_) {
      ssl().ERR_clear_error();
      std::size_t read = 0;
      if (ssl().SSL_read_ex(ssl_, buffer, size, &read) == 1) return read;
      const int error = ssl().SSL_get_error(ssl_, 0);
      if (error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (auto ready = wait(error == SSL_ERROR_WANT_WRITE); !ready)
          return std::move(ready).error();
        continue;
      }
      if (error == SSL_ERROR_SYSCALL && errno == ECONNRESET) {
        return failed(FailureCause::kConnectionReset);
      }
      if (error == SSL_ERROR_SYSCALL) return std::size_t{0};
      const char* reason = ssl().ERR_reason_error_string(ssl().ERR_get_error());
      return failed(FailureCause::kOther, std::string("TLS failed: ") + (reason ? reason : "?"));
    }
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return failed(FailureCause::kConnectionReset);
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return failed(FailureCause::kOther, systemWords(errno));
    }
    if (auto ready = wait(false); !ready) return std::move(ready).error();
  }
}

bool Connection::closedWhileIdle() const {
  pollfd watched{fd_, POLLIN, 0};
  return ::poll(&watched, 1, 0) != 0;
}

}  // namespace hn
