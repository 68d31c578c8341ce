// The TLS side of the https test servers: OpenSSL in the process on POSIX; on Windows, whose
// build has no TLS server library, a relay process in front of the plain listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "testing/loopback_socket.h"

namespace hn::testing {

/// The bytes of one accepted connection as the server reads and writes them.
class ServerStream {
 public:
  virtual ~ServerStream() = default;
  /// Bytes received into `buffer`: 0 at end of stream, negative on failure.
  virtual long read(char* buffer, std::size_t size) = 0;
  /// Whether all of `data` was sent.
  virtual bool write(std::string_view data) = 0;
  /// Ends the stream in order: TLS's close_notify where this side speaks TLS, then the TCP
  /// stream both ways.
  virtual void close() = 0;
  /// Ends the TCP stream both ways without TLS's close_notify.
  virtual void closeWithoutGoodbye() = 0;
  /// Whether bytes, the end of the stream or an error can be read within `limit`.
  virtual bool waitReadable(std::chrono::milliseconds limit) = 0;
  /// Whether the TLS handshake resumed an earlier session; false in the clear.
  virtual bool resumed() const { return false; }
};

class ServerTls {
 public:
  /// TLS with the certificate `<name>.pem` and key `<name>-key.pem` of `dataFolder` for the
  /// server listening on `listenerPort`; aborts the test process when it cannot be set up.
  /// `rsaKeyExchangeOnly`: TLS 1.2 at most, with AES128-GCM-SHA256 as the only suite.
  static std::unique_ptr<ServerTls> Create(const std::string& dataFolder, std::string_view name,
                                           int listenerPort, bool rsaKeyExchangeOnly = false);
  virtual ~ServerTls() = default;
  /// The port that clients connect to.
  virtual int clientPort() const = 0;
  /// The stream of an accepted connection, or nothing when its TLS handshake failed.
  virtual std::unique_ptr<ServerStream> accept(const Socket& socket) = 0;
};

}  // namespace hn::testing
