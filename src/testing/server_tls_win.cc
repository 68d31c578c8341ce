// Wine's Schannel cannot accept TLS and the mingw build has no TLS server library, so the
// relay of scripts/windows-tls-relay.py, started by scripts/test-windows.sh and named by
// HNCTL_TLS_RELAY (its control port), ends TLS in front of the plain listener. Each TLS
// connection reaches the listener as one plain connection; closing the control connection
// closes the relay's port.
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/server_tls.h"

namespace hn::testing {
namespace {

[[noreturn]] void dieStarting(const std::string& why) {
  std::fprintf(stderr, "TestServer cannot start: %s\n", why.c_str());
  std::abort();
}

// The relay speaks TLS to the client; here the bytes are plain, and the relay sends
// close_notify when this side ends the connection.
class RelayedStream final : public ServerStream {
 public:
  RelayedStream(const Socket& socket, bool resumed) : socket_(socket), resumed_(resumed) {}
  long read(char* buffer, std::size_t size) override { return socket_.receive(buffer, size); }
  bool write(std::string_view data) override { return socket_.sendAll(data); }
  void close() override { socket_.shutdownBoth(); }
  // The relay ends every TLS stream with close_notify.
  void closeWithoutGoodbye() override { socket_.shutdownBoth(); }
  bool waitReadable(std::chrono::milliseconds limit) override {
    return socket_.waitReadable(limit);
  }
  bool resumed() const override { return resumed_; }

 private:
  const Socket& socket_;
  bool resumed_;
};

// The line "TLS <0|1>\n" with which the relay starts each connection: whether its handshake
// resumed a session. Nothing when the connection ends before it.
std::optional<bool> readHandshakeLine(const Socket& socket) {
  std::string line;
  char byte = 0;
  while (line.size() < 16 && socket.receive(&byte, 1) == 1) {
    if (byte == '\n') {
      if (line != "TLS 0" && line != "TLS 1") return std::nullopt;
      return line == "TLS 1";
    }
    line += byte;
  }
  return std::nullopt;
}

// A connection to 127.0.0.1:`port`; Winsock is started already, by the listener.
Socket connectToLoopback(int port) {
  const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET) return Socket();
  Socket socket(static_cast<Socket::Handle>(handle));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  return socket;
}

class RelayedServerTls final : public ServerTls {
 public:
  RelayedServerTls(Socket control, int port) : control_(std::move(control)), port_(port) {}
  ~RelayedServerTls() override { control_.shutdownBoth(); }
  int clientPort() const override { return port_; }
  std::unique_ptr<ServerStream> accept(const Socket& socket) override {
    const auto resumed = readHandshakeLine(socket);
    if (!resumed) return nullptr;
    return std::make_unique<RelayedStream>(socket, *resumed);
  }

 private:
  Socket control_;
  int port_;
};

}  // namespace

std::unique_ptr<ServerTls> ServerTls::Create(const std::string&, std::string_view name,
                                             int listenerPort, bool rsaKeyExchangeOnly) {
  const char* relay = std::getenv("HNCTL_TLS_RELAY");
  if (!relay || std::atoi(relay) <= 0) {
    dieStarting("HNCTL_TLS_RELAY names no TLS relay; run the tests through test-windows.sh");
  }
  Socket control = connectToLoopback(std::atoi(relay));
  if (!control.valid()) dieStarting("TLS relay: cannot connect to its port " + std::string(relay));
  const std::string open = "OPEN " + std::to_string(listenerPort) + " " + std::string(name) +
                           (rsaKeyExchangeOnly ? " rsa-key-exchange-only" : "") + "\n";
  std::string answer;
  char buffer[256];
  if (!control.sendAll(open)) dieStarting("TLS relay: cannot send");
  while (answer.find('\n') == std::string::npos) {
    const long n = control.receive(buffer, sizeof buffer);
    if (n <= 0) dieStarting("TLS relay: no answer");
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  const int port = std::atoi(answer.c_str());
  if (port <= 0) dieStarting("TLS relay: " + answer);
  return std::make_unique<RelayedServerTls>(std::move(control), port);
}

}  // namespace hn::testing
