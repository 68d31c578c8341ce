#include <winsock2.h>  // brings windows.h, after itself rather than the older winsock.h
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

#include "testing/loopback_socket.h"

namespace hn::testing {
namespace {

// Winsock's SOCKET is pointer-sized, but its values are kernel handles that fit the shared
// int-sized Handle, as OpenSSL's SSL_set_fd assumes too; INVALID_SOCKET maps onto kNone.
SOCKET native(Socket::Handle handle) {
  return static_cast<SOCKET>(static_cast<std::intptr_t>(handle));
}

Socket::Handle shared(SOCKET socket) {
  return socket == INVALID_SOCKET ? Socket::kNone : static_cast<Socket::Handle>(socket);
}

bool startWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

}  // namespace

Socket::~Socket() {
  if (valid()) ::closesocket(native(handle_));
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) ::closesocket(native(handle_));
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void Socket::shutdownBoth() const {
  if (!valid()) return;
  const SOCKET socket = native(handle_);
  BOOL listening = FALSE;
  int size = sizeof listening;
  if (::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &size) ==
          0 &&
      listening) {
    // Wine cannot shut a listener down, and cancelling a blocked accept misses one that has not
    // started yet; a connection waiting in the backlog wakes the acceptor whenever it calls.
    sockaddr_in address{};
    int length = sizeof address;
    const SOCKET waker = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (waker == INVALID_SOCKET) return;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // Only the attempt matters: it wakes the acceptor whether or not it completes.
      (void)::connect(waker, reinterpret_cast<sockaddr*>(&address), length);
    }
    ::closesocket(waker);
    return;
  }
  ::shutdown(socket, SD_BOTH);
  // Wine's shutdown does not always wake a thread blocked in recv; cancelling its wait does.
  CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);  // NOLINT(performance-no-int-to-ptr)
}

void Socket::resetWhenClosed() const {
  const linger abortive{1, 0};
  if (valid()) {
    ::setsockopt(native(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                 sizeof abortive);
  }
}

long Socket::receive(char* buffer, std::size_t size) const {
  const int n =
      ::recv(native(handle_), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool Socket::sendAll(std::string_view data) const {
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int n = ::send(native(handle_), data.data(), chunk, 0);
    if (n == SOCKET_ERROR || n == 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Socket::waitReadable(std::chrono::milliseconds limit) const {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(native(handle_), &readable);
  timeval wait{static_cast<long>(limit.count() / 1000),
               static_cast<long>(limit.count() % 1000) * 1000};
  return ::select(0, &readable, nullptr, nullptr, &wait) != 0;
}

Result<Listener> listenOnLoopback() {
  const auto failed = [](const char* call) {
    return Error{std::string(call) + " failed: " + std::to_string(WSAGetLastError())};
  };
  if (!startWinsock()) return Error{"WSAStartup failed"};
  Socket socket(shared(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!socket.valid()) return failed("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(native(socket.handle()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return failed("bind");
  }
  if (::listen(native(socket.handle()), SOMAXCONN) != 0) return failed("listen");
  int length = sizeof address;
  if (::getsockname(native(socket.handle()), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failed("getsockname");
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

Socket acceptConnection(const Socket& listener) {
  for (;;) {
    const SOCKET handle = ::accept(native(listener.handle()), nullptr, nullptr);
    if (handle != INVALID_SOCKET) {
      // Replies are written in pieces; without this a small last piece can wait for an ACK.
      const BOOL one = TRUE;
      ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                   sizeof one);
      return Socket(shared(handle));
    }
    if (WSAGetLastError() != WSAECONNRESET) return Socket();
  }
}

void blockBrokenPipeSignalOnThisThread() {}  // Windows raises no signal for a broken pipe

}  // namespace hn::testing
