// The few socket calls the test server makes, kept apart so that another platform needs only a
// sibling of loopback_socket_posix.cc.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace hn::testing {

/// An owned stream socket; closed when destroyed.
class Socket {
 public:
  using Handle = int;
  static constexpr Handle kNone = -1;

  Socket() = default;
  explicit Socket(Handle handle) : handle_(handle) {}
  ~Socket();
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  Handle handle() const { return handle_; }
  bool valid() const { return handle_ != kNone; }

  /// Ends both directions so that a thread blocked on this socket wakes; closes nothing.
  void shutdownBoth() const;
  /// Makes closing this socket reset the connection instead of ending it in order.
  void resetWhenClosed() const;
  /// Bytes received into `buffer`: 0 at end of stream, negative on failure.
  long receive(char* buffer, std::size_t size) const;
  /// Whether all of `data` was sent; never raises a broken-pipe signal.
  bool sendAll(std::string_view data) const;
  /// Whether bytes, the end of the stream or an error can be read within `limit`.
  bool waitReadable(std::chrono::milliseconds limit) const;

 private:
  Handle handle_ = kNone;
};

/// A socket listening on 127.0.0.1 at a port the system chose.
struct Listener {
  Socket socket;
  int port = 0;
};

/// Opens a listener, or an error naming the call that failed.
Result<Listener> listenOnLoopback();

/// The next connection; an invalid socket once the listener was shut down or failed.
Socket acceptConnection(const Socket& listener);

/// Makes a broken pipe on this thread's writes an error result instead of a signal.
void blockBrokenPipeSignalOnThisThread();

}  // namespace hn::testing
