#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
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
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "http/connection.h"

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
// dropped afterwards, unless the process ignores it anyway (`needed` false), as hnctl does:
// then it costs no system call.
class QuietBrokenPipe {
 public:
  explicit QuietBrokenPipe(bool needed) : needed_(needed) {
    if (!needed_) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~QuietBrokenPipe() {
    if (!needed_) return;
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
  bool needed_;
  sigset_t old_{};
};

// Whether SIGPIPE does anything here: unless the process ignores it, it ends the process or
// runs a handler.
bool brokenPipeActs() {
  struct sigaction current {};
  return ::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_IGN;
}

// What OpenSSL would read to write the secrets of every session to a file (SSLKEYLOGFILE), or to
// take its settings, providers or engines from another configuration. SSL_CERT_FILE and
// SSL_CERT_DIR stay: they are how a private CA is trusted. No other program is started, so
// removing them from the environment loses nothing. OpenSSL reads its configuration when the
// first context is made, which this precedes.
void forgetTlsEnvironment() {
  static const bool forgotten = [] {
    for (const char* name : {"SSLKEYLOGFILE", "OPENSSL_CONF", "OPENSSL_CONF_INCLUDE",
                             "OPENSSL_MODULES", "OPENSSL_ENGINES"}) {
      ::unsetenv(name);
    }
    return true;
  }();
  (void)forgotten;
}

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

// The names a certificate carries in its subject alternative names, for a mismatch: "names
// a.example, 192.0.2.1", or "names none".
std::string namesOf(X509* certificate) {
  constexpr int kShown = 10;
  std::string names;
  int count = 0;
  auto* general = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; general && i < sk_GENERAL_NAME_num(general); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
    std::string text;
    if (name->type == GEN_DNS) {
      const ASN1_STRING* dns = name->d.dNSName;
      text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                  static_cast<std::size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      char address[INET6_ADDRSTRLEN] = "";
      const int family = ASN1_STRING_length(ip) == 4 ? AF_INET : AF_INET6;
      if (ASN1_STRING_length(ip) == 4 || ASN1_STRING_length(ip) == 16) {
        ::inet_ntop(family, ASN1_STRING_get0_data(ip), address, sizeof address);
      }
      text = address;
    } else {
      continue;
    }
    if (++count <= kShown) names += (names.empty() ? "" : ", ") + text;
  }
  GENERAL_NAMES_free(general);
  if (count > kShown) names += " and " + std::to_string(count - kShown) + " more";
  return "it names " + (names.empty() ? std::string("none") : names);
}

// The server's own certificate, also after its verification failed: the first of the chain it
// sent (a client's chain holds it; the session's peer is set only once it was verified).
X509* serversCertificate(SSL* session) {
  STACK_OF(X509)* sent = SSL_get_peer_cert_chain(session);
  return sent && sk_X509_num(sent) > 0 ? sk_X509_value(sent, 0) : nullptr;
}

// An untrusted chain that the server sent as its own certificate alone, issued by another:
// the server left out the intermediates. The issuer's name, or nothing when that is not so.
std::optional<std::string> missingIntermediate(SSL* session) {
  STACK_OF(X509)* sent = SSL_get_peer_cert_chain(session);
  X509* own = serversCertificate(session);
  if (!sent || !own || sk_X509_num(sent) != 1) return std::nullopt;
  if (X509_check_issued(own, own) == X509_V_OK) return std::nullopt;  // self-signed
  // "CN=hnctl test intermediate", as RFC 4514 writes a name.
  BIO* text = BIO_new(BIO_s_mem());
  if (!text) return std::string();
  X509_NAME_print_ex(text, X509_get_issuer_name(own), 0, XN_FLAG_RFC2253);
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(text, &bytes);
  std::string issuer(bytes, size > 0 ? static_cast<std::size_t>(size) : 0);
  BIO_free(text);
  return issuer;
}

// The cause of a failed handshake on `session`.
WireFailure handshakeFailure(SSL* session, int result) {
  const long verify = SSL_get_verify_result(session);
  switch (verify) {
    case X509_V_OK:
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
      X509* own = serversCertificate(session);
      return failed(FailureCause::kCertificateMismatch, own ? namesOf(own) : "");
    }
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return failed(FailureCause::kCertificateExpired);
    case X509_V_ERR_CERT_REVOKED:
      return failed(FailureCause::kCertificateRevoked);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      if (auto issuer = missingIntermediate(session)) {
        return failed(FailureCause::kIncompleteChain, std::move(*issuer));
      }
      return failed(FailureCause::kUntrustedCertificate);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return failed(FailureCause::kUntrustedCertificate);
    default:
      return failed(FailureCause::kCertificateRejected, X509_verify_cert_error_string(verify));
  }
  const int error = SSL_get_error(session, result);
  if (error == SSL_ERROR_SYSCALL) {
    if (errno == ECONNRESET) return failed(FailureCause::kConnectionReset);
    return failed(FailureCause::kClosedWithoutReply);
  }
  const char* reason = ERR_reason_error_string(ERR_get_error());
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
  auto* tag = static_cast<TlsSessionTag*>(SSL_get_ex_data(connection, 0));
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

void Resolver::prefer(const std::string& host, int port, const SocketAddress& address) {
  const auto kept = cache_.find(host + ":" + std::to_string(port));
  if (kept == cache_.end()) return;
  auto& addresses = kept->second.addresses;
  const auto found = std::find_if(addresses.begin(), addresses.end(), [&](const SocketAddress& a) {
    return a.size == address.size && std::memcmp(&a.storage, &address.storage, a.size) == 0;
  });
  if (found != addresses.end()) std::rotate(addresses.begin(), found, found + 1);
}

std::string addressText(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.storage);
  ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

Result<std::unique_ptr<TlsContext>, std::string> TlsContext::Create(const HttpSettings& settings) {
  forgetTlsEnvironment();
  std::unique_ptr<TlsContext> tls(new TlsContext());
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return std::string("out of memory");
  tls->context_ = context;
  X509_STORE* store = X509_STORE_new();
  if (!store) return std::string("out of memory");
  SSL_CTX_set_cert_store(context, store);  // the context owns it from here
  const char* fileVariable = std::getenv("SSL_CERT_FILE");
  const char* dirVariable = std::getenv("SSL_CERT_DIR");
  const std::string caFile =
      fileVariable && *fileVariable ? fileVariable : X509_get_default_cert_file();
  const std::string caDir = dirVariable && *dirVariable ? dirVariable : X509_get_default_cert_dir();
  // A missing default file or folder just trusts nothing; one that was named must be there.
  if (X509_STORE_load_file(store, caFile.c_str()) != 1 && fileVariable && *fileVariable) {
    return "cannot read CA file " + quoted(caFile);
  }
  if (X509_STORE_load_path(store, caDir.c_str()) != 1 && dirVariable && *dirVariable) {
    return "cannot use CA directory " + quoted(caDir);
  }
  if (!settings.extraCaFile.empty() &&
      X509_STORE_load_file(store, settings.extraCaFile.c_str()) != 1) {
    return "cannot read CA file " + quoted(settings.extraCaFile);
  }
  ERR_clear_error();  // what the loads above left
  const bool configured =
      SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) == 1 &&
      SSL_CTX_set_cipher_list(context, kTls12Suites) == 1;
  if (!configured) return std::string("cannot set up TLS");
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_ctrl(context, SSL_CTRL_SET_SESS_CACHE_MODE,
               SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
  SSL_CTX_sess_set_new_cb(context, onNewSession);
  return tls;
}

TlsContext::~TlsContext() {
  for (const auto& [key, session] : sessions_) SSL_SESSION_free(session);
  if (context_) SSL_CTX_free(context_);
}

SSL* TlsContext::newSession(const std::string& host, const std::string& key) {
  SSL* session = SSL_new(context_);
  if (!session) return nullptr;
  X509_VERIFY_PARAM* param = SSL_get0_param(session);
  // The name must be in a subject alternative name; the subject's common name never counts.
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = false;
  if (isIpAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    named = SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str())) == 1 &&
            SSL_set1_host(session, host.c_str()) == 1;
  }
  static constexpr unsigned char kHttp11[] = "\x08http/1.1";
  if (!named || SSL_set_alpn_protos(session, kHttp11, sizeof kHttp11 - 1) != 0) {
    SSL_free(session);
    return nullptr;
  }
  if (const auto kept = sessions_.find(key); kept != sessions_.end()) {
    SSL_set_session(session, kept->second);
  }
  return session;
}

void TlsContext::remember(const std::string& key, SSL_SESSION* session) {
  SSL_SESSION*& kept = sessions_[key];
  if (kept) SSL_SESSION_free(kept);
  kept = session;
}

// The attempts to connect to the addresses of one host, raced: the next address is tried
// when the last attempt has neither connected nor failed within the delay, or at once when it
// failed, and the first to complete TCP (and TLS) wins.
class Connection::Race {
 public:
  Race(const std::string& host, TlsContext* tls, const std::string& sessionKey, Deadline deadline,
       std::vector<AddressTried>& tried)
      : host_(host), tls_(tls), sessionKey_(sessionKey), deadline_(deadline), tried_(tried) {}

  Result<std::unique_ptr<Connection>, WireFailure> run(const std::vector<SocketAddress>& addresses,
                                                       std::chrono::milliseconds delay) {
    std::size_t next = 0;
    for (;;) {
      if (next < addresses.size() && (attempts_.empty() || Clock::now() >= nextStart_)) {
        nextStart_ = Clock::now() + delay;
        start(addresses[next++]);
      } else if (attempts_.empty()) {
        return failure_;
      } else {
        const Deadline until =
            next < addresses.size() ? std::min(nextStart_, deadline_) : deadline_;
        if (auto waited = waitForAny(until); !waited) return giveUp(std::move(waited).error());
      }
      std::erase_if(attempts_, [](const Attempt& attempt) { return !attempt.connection; });
      if (auto won = winner()) return won;
      if (Clock::now() >= deadline_) return giveUp(failed(FailureCause::kTimedOut));
    }
  }

 private:
  struct Attempt {
    std::unique_ptr<Connection> connection;  // null once the attempt failed
    std::size_t tried = 0;                   // its entry in tried_
    short waitingFor = POLLOUT;
    bool connecting = true;
    bool done = false;
  };

  // Starts an attempt; false when it failed at once.
  bool start(const SocketAddress& address) {
    tried_.push_back({addressText(address), "no answer"});
    const std::size_t entry = tried_.size() - 1;
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            IPPROTO_TCP);
    if (fd < 0) return lose(entry, failed(FailureCause::kCannotConnect, systemWords(errno)));
    Attempt attempt{std::unique_ptr<Connection>(new Connection(fd, address, deadline_, guardPipe_)),
                    entry};
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // requests go out at once
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0) {
      if (errno != EINPROGRESS) return lose(entry, connectFailure(errno));
      attempts_.push_back(std::move(attempt));
      return true;
    }
    attempts_.push_back(std::move(attempt));
    return advance(attempts_.back());  // connected at once, as loopback may
  }

  // Waits until an attempt can go on, or `until`; then moves each that can.
  Status<WireFailure> waitForAny(Deadline until) {
    std::vector<pollfd> watched;
    for (const Attempt& attempt : attempts_) {
      watched.push_back({attempt.connection->fd_, attempt.waitingFor, 0});
    }
    const int ready = ::poll(watched.data(), watched.size(), remainingMs(until));
    if (ready < 0 && errno != EINTR) return failed(FailureCause::kOther, systemWords(errno));
    if (ready <= 0) return Ok;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents != 0) advance(attempts_[i]);
    }
    return Ok;
  }

  // Takes `attempt` as far as it goes without waiting; false when it failed.
  bool advance(Attempt& attempt) {
    Connection& connection = *attempt.connection;
    if (attempt.connecting) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(connection.fd_, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) return lose(attempt, connectFailure(error));
      attempt.connecting = false;
      if (tls_) {
        if (auto begun = connection.beginTls(*tls_, host_, sessionKey_); !begun) {
          return lose(attempt, std::move(begun).error());
        }
      }
    }
    if (connection.ssl_) {
      auto stepped = connection.stepTls();
      if (!stepped) return lose(attempt, std::move(stepped).error());
      attempt.waitingFor = *stepped;
      if (*stepped != 0) return true;
    }
    attempt.done = true;
    return true;
  }

  // The attempt that completed, with every other one closed.
  std::unique_ptr<Connection> winner() {
    const auto done = std::find_if(attempts_.begin(), attempts_.end(),
                                   [](const Attempt& attempt) { return attempt.done; });
    if (done == attempts_.end()) return nullptr;
    for (Attempt& attempt : attempts_) {
      if (&attempt != &*done) tried_[attempt.tried].outcome = "given up: another address answered";
    }
    tried_[done->tried].outcome = "connected";
    std::unique_ptr<Connection> connection = std::move(done->connection);
    attempts_.clear();
    return connection;
  }

  // Records why an attempt failed; the next address is tried at once. The failure reported when
  // none succeeds is the one of the attempt that got furthest (TLS before TCP), the last among
  // equals.
  bool lose(std::size_t entry, WireFailure failure, bool inTls = false) {
    tried_[entry].outcome = failureWords(failure, {}).str();
    if (inTls || !failureInTls_) {
      failure_ = std::move(failure);
      failureInTls_ = inTls;
    }
    nextStart_ = Clock::now();
    return false;
  }
  bool lose(Attempt& attempt, WireFailure failure) {
    lose(attempt.tried, std::move(failure), !attempt.connecting);
    attempt.connection.reset();
    return false;
  }

  // Ends the attempts still running; their addresses stay "no answer".
  WireFailure giveUp(WireFailure failure) {
    attempts_.clear();
    return failure;
  }

  static WireFailure connectFailure(int error) {
    if (error == ECONNREFUSED) return failed(FailureCause::kConnectionRefused);
    return failed(FailureCause::kCannotConnect, systemWords(error));
  }

  const std::string& host_;
  const bool guardPipe_ = brokenPipeActs();
  TlsContext* tls_;
  const std::string& sessionKey_;
  Deadline deadline_;
  std::vector<AddressTried>& tried_;
  std::vector<Attempt> attempts_;
  std::chrono::steady_clock::time_point nextStart_;
  WireFailure failure_ = failed(FailureCause::kCannotConnect);
  bool failureInTls_ = false;
};

Result<std::unique_ptr<Connection>, WireFailure> Connection::open(
    Resolver& resolver, const std::string& host, int port, TlsContext* tls,
    const std::string& sessionKey, Deadline deadline, std::vector<AddressTried>& tried) {
  auto addresses = resolver.resolve(host, port, deadline);
  if (!addresses) return std::move(addresses).error();
  auto opened = openFirst(*addresses, host, tls, sessionKey, deadline, tried);
  if (opened) resolver.prefer(host, port, (*opened)->peer());
  return opened;
}

Result<std::unique_ptr<Connection>, WireFailure> Connection::openFirst(
    const std::vector<SocketAddress>& addresses, const std::string& host, TlsContext* tls,
    const std::string& sessionKey, Deadline deadline, std::vector<AddressTried>& tried,
    std::chrono::milliseconds nextAddressDelay) {
  Race race(host, tls, sessionKey, deadline, tried);
  return race.run(addresses, nextAddressDelay);
}

Connection::~Connection() {
  if (ssl_) {
    const QuietBrokenPipe quiet(guardPipe_);
    SSL_shutdown(ssl_);  // close_notify, without waiting for the peer's
    SSL_free(ssl_);
    ERR_clear_error();
  }
  ::close(fd_);
}

Status<WireFailure> Connection::beginTls(TlsContext& tls, const std::string& host,
                                         const std::string& key) {
  ssl_ = tls.newSession(host, key);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return failed(FailureCause::kTlsHandshake);
  tag_ = TlsSessionTag{&tls, key};
  SSL_set_ex_data(ssl_, 0, &tag_);
  return Ok;
}

Result<short, WireFailure> Connection::stepTls() {
  const QuietBrokenPipe quiet(guardPipe_);
  ERR_clear_error();
  const int result = SSL_connect(ssl_);
  if (result == 1) return short{0};
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ) return short{POLLIN};
  if (error == SSL_ERROR_WANT_WRITE) return short{POLLOUT};
  return handshakeFailure(ssl_, result);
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
  const QuietBrokenPipe quiet(guardPipe_);
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (ssl_) {
      ERR_clear_error();
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) {
        const int error = SSL_get_error(ssl_, 0);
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
      ERR_clear_error();
      std::size_t read = 0;
      if (SSL_read_ex(ssl_, buffer, size, &read) == 1) return read;
      const int error = SSL_get_error(ssl_, 0);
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
      const char* reason = ERR_reason_error_string(ERR_get_error());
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
