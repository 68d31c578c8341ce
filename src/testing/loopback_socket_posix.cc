/*
 * Wraps the POSIX socket calls behind the test server: listenOnLoopback makes the listening
 * socket, acceptConnection takes connections from it, and Socket owns each descriptor. Shutting a
 * socket down wakes a thread blocked on it but keeps the descriptor open until its owner drops it.
 * Receiving, sending and accepting start again when a signal interrupts them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testing/loopback_socket.h"

namespace hn::testing {

Socket::~Socket() {
  if (valid()) ::close(handle_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, self-assignment would close the handle and lose it.
  if (this != &other) {
    if (valid()) ::close(handle_);
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void Socket::shutdownBoth() const {
  if (valid()) ::shutdown(handle_, SHUT_RDWR);
}

void Socket::resetWhenClosed() const {
  // Lingering for zero seconds makes close discard unsent data and send RST instead of FIN.
  const linger abortive{1, 0};
  if (valid()) ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

long Socket::receive(char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::recv(handle_, buffer, size, 0);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool Socket::sendAll(std::string_view data) const {
  while (!data.empty()) {
    const ssize_t n = ::send(handle_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only a part: of 10 bytes with 4 sent, the last 6 go round again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Socket::waitReadable(std::chrono::milliseconds limit) const {
  pollfd watched{handle_, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(limit.count())) != 0;
}

Result<Listener> listenOnLoopback() {
  const auto failed = [](const char* call) {
    return Error{std::string(call) + ": " + std::strerror(errno)};
  };
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return failed("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks for a free port; getsockname below reads back which one was given.
  address.sin_port = 0;
  if (::bind(socket.handle(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return failed("bind");
  }
  if (::listen(socket.handle(), SOMAXCONN) != 0) return failed("listen");
  socklen_t length = sizeof address;
  if (::getsockname(socket.handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failed("getsockname");
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

Socket acceptConnection(const Socket& listener) {
  for (;;) {
    const int handle = ::accept4(listener.handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (handle >= 0) {
      // Replies are written in pieces; without this a small last piece can wait for an ACK.
      const int one = 1;
      ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return Socket(handle);
    }
    // A client that gave up before it was accepted must not end the accept loop.
    if (errno != EINTR && errno != ECONNABORTED) return Socket();
  }
}

// OpenSSL writes to the socket itself, without the MSG_NOSIGNAL that sendAll passes, so TLS
// connections need this mask.
void blockBrokenPipeSignalOnThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace hn::testing
