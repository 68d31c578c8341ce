/*
 * Runs an HTTP/1.1 server on loopback for tests. An acceptor thread gives each connection a thread
 * of its own, which does the TLS handshake if there is one, then reads a request, records it, asks
 * the handler for a reply and writes that, until something ends the connection. One mutex guards
 * the recorded requests, the counters, the idle settings, the stop flag and the connection list;
 * blocking reads, writes and the handler run outside it. Destruction stops the acceptor first and
 * then wakes and joins the connection threads.
 */
#include "testing/test_server.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "testing/loopback_socket.h"
#include "testing/server_tls.h"

#ifndef HN_TEST_DATA_DIR
#error "HN_TEST_DATA_DIR must name the folder of the test certificates"
#endif

namespace hn::testing {
namespace {

std::string dataFile(std::string_view name) {
  return std::string(HN_TEST_DATA_DIR "/") += name;
}

[[noreturn]] void dieStarting(const std::string& why) {
  std::fprintf(stderr, "TestServer cannot start: %s\n", why.c_str());
  std::abort();
}

// The result is a base name: on POSIX, "expired" makes ServerTls::Create load expired.pem and
// expired-key.pem.
std::string_view certificateName(TestServer::Certificate certificate) {
  switch (certificate) {
    case TestServer::Certificate::kLocalhost:
      return "localhost";
    case TestServer::Certificate::kOtherHost:
      return "other-host";
    case TestServer::Certificate::kExpired:
      return "expired";
    case TestServer::Certificate::kUntrustedCa:
      return "untrusted";
    case TestServer::Certificate::kCnOnly:
      return "cn-only";
    case TestServer::Certificate::kRsaKeyExchangeOnly:
      return "rsa-localhost";
    case TestServer::Certificate::kWithIntermediate:
      return "chained";
    case TestServer::Certificate::kWithoutIntermediate:
      return "unchained";
  }
  return "localhost";
}

// A connection's bytes in the clear.
class PlainStream final : public ServerStream {
 public:
  explicit PlainStream(const Socket& socket) : socket_(socket) {}
  long read(char* buffer, std::size_t size) override { return socket_.receive(buffer, size); }
  bool write(std::string_view data) override { return socket_.sendAll(data); }
  void close() override { socket_.shutdownBoth(); }
  void closeWithoutGoodbye() override { socket_.shutdownBoth(); }
  bool waitReadable(std::chrono::milliseconds limit) override {
    return socket_.waitReadable(limit);
  }

 private:
  const Socket& socket_;
};

// Reads lines and byte counts off a stream, keeping what arrived beyond them.
class Reader {
 public:
  explicit Reader(ServerStream& stream) : stream_(stream) {}

  // One line without its CRLF (a bare LF is accepted too); nothing at end of stream.
  std::optional<std::string> line() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string result = buffer_.substr(0, end);
        // Drops the LF as well; whatever follows, such as a body or the next request, stays for
        // the next call.
        buffer_.erase(0, end + 1);
        if (!result.empty() && result.back() == '\r') result.pop_back();
        return result;
      }
      // The limit counts only while no LF has arrived: reading gives up once more than 64 KiB are
      // buffered without one.
      if (buffer_.size() > kMaxLine || !fill()) return std::nullopt;
    }
  }

  /// Whether bytes that arrived are waiting to be read.
  bool hasBuffered() const { return !buffer_.empty(); }

  // Takes `size` bytes, or nothing if the stream ends before they have arrived. A size of 0 gives
  // an empty string without touching the stream.
  std::optional<std::string> exactly(std::size_t size) {
    while (buffer_.size() < size) {
      if (!fill()) return std::nullopt;
    }
    std::string result = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return result;
  }

 private:
  static constexpr std::size_t kMaxLine = std::size_t{64} * 1024;

  bool fill() {
    char chunk[16 * 1024];
    const long n = stream_.read(chunk, sizeof chunk);
    // The end of the stream and a failed read look the same to callers: no more bytes.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  ServerStream& stream_;
  std::string buffer_;
};

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole text has to be a number: "1a" in base 16 gives 26, while "12x" in base 10, an empty
// text and a value too large for size_t give nothing.
std::optional<std::size_t> parseNumber(std::string_view text, int base) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The request line and headers; nothing when the stream ends or they do not parse.
std::optional<RecordedRequest> readHead(Reader& reader) {
  auto requestLine = reader.line();
  while (requestLine && requestLine->empty()) requestLine = reader.line();  // stray CRLFs
  if (!requestLine) return std::nullopt;
  const auto firstSpace = requestLine->find(' ');
  const auto lastSpace = requestLine->rfind(' ');
  // The target lies between the first and the last space. In "GET /a HTTP/1.1" these are at 3 and
  // 6, so it is the 2 characters from 4 on: "/a". A line with fewer than two spaces is refused.
  if (firstSpace == std::string::npos || lastSpace == firstSpace) return std::nullopt;
  RecordedRequest request;
  request.method = requestLine->substr(0, firstSpace);
  request.target = requestLine->substr(firstSpace + 1, lastSpace - firstSpace - 1);
  for (;;) {
    const auto headerLine = reader.line();
    if (!headerLine) return std::nullopt;
    if (headerLine->empty()) return request;
    const auto colon = headerLine->find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view whole(*headerLine);
    // Names keep the case they were sent in, and a repeated header stays as separate entries in
    // order of arrival.
    request.headers.emplace_back(whole.substr(0, colon), trimSpaces(whole.substr(colon + 1)));
  }
}

std::optional<std::string> readChunkedBody(Reader& reader) {
  std::string body;
  for (;;) {
    const auto sizeLine = reader.line();
    if (!sizeLine) return std::nullopt;
    // Cuts off a chunk extension: "1A;x=y" has its semicolon at 2, which leaves "1A", or 26 bytes.
    // Without a semicolon find gives npos, and min falls back to the whole line.
    const std::string_view sizeText = trimSpaces(
        std::string_view(*sizeLine).substr(0, std::min(sizeLine->find(';'), sizeLine->size())));
    const auto size = parseNumber(sizeText, 16);
    if (!size) return std::nullopt;
    if (*size == 0) break;
    const auto chunk = reader.exactly(*size);
    // The chunk's data has a line end of its own, which must be consumed before the next size
    // line.
    if (!chunk || !reader.line()) return std::nullopt;
    body += *chunk;
  }
  for (;;) {  // trailers up to the blank line
    const auto trailer = reader.line();
    if (!trailer) return std::nullopt;
    if (trailer->empty()) return body;
  }
}

std::optional<std::string> readBody(Reader& reader, const RecordedRequest& request) {
  // Chunked encoding takes precedence over a Content-Length sent along with it.
  if (equalsIgnoringCase(request.header("Transfer-Encoding"), "chunked")) {
    return readChunkedBody(reader);
  }
  // Without either header the request has no body. Reading on here would block, or swallow the
  // next request.
  if (!request.hasHeader("Content-Length")) return std::string();
  const auto length = parseNumber(trimSpaces(request.header("Content-Length")), 10);
  if (!length) return std::nullopt;
  return reader.exactly(*length);
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return true;
  }
  return false;
}

std::string serialize(const CannedReply& reply, std::string_view method) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // Replies with these statuses carry no body, so no length is added for them. For others the
  // length tells the client where the body ends on a connection that stays open; a length or
  // transfer encoding set by the test is sent as it stands.
  const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  if (!bodyless && !hasHeader(reply.headers, "Content-Length") &&
      !hasHeader(reply.headers, "Transfer-Encoding")) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  out += "\r\n";
  // A HEAD reply keeps the length its body would have had, but the body itself would be taken for
  // the start of the next reply.
  if (method != "HEAD") out += reply.body;
  return out;
}

bool asksToClose(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (equalsIgnoringCase(name, "Connection") && equalsIgnoringCase(trimSpaces(value), "close")) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The first match wins, whatever its letter case. An absent header and an empty one both give an
// empty string; hasHeader tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  // Qualified, because the plain name would find this member instead of the function above.
  return testing::hasHeader(headers, name);
}

struct TestServer::Impl {
  struct Connection {
    Socket socket;
    int number = 0;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  Handler handler;
  Scheme scheme;
  std::unique_ptr<ServerTls> tls;
  Listener listener;

  mutable std::mutex mutex;
  std::condition_variable stopRequested;
  bool stopping = false;
  std::vector<RecordedRequest> recorded;
  int accepted = 0;
  std::optional<std::chrono::milliseconds> idleLimit;
  IdleEnding idleEnding = IdleEnding::kCloseNotify;
  int idleEnded = 0;
  int handshakes = 0;
  int resumed = 0;
  std::list<Connection> connections;  // a list: each thread holds a reference to its entry
  std::thread acceptor;

  void acceptLoop() {
    for (;;) {
      Socket socket = acceptConnection(listener.socket);
      if (!socket.valid()) return;
      std::lock_guard lock(mutex);
      // A connection can still arrive between the stop flag and the listener's shutdown. It is
      // dropped here, so that the destructor finds a list that no longer grows.
      if (stopping) return;
      reapFinished();
      Connection& connection = connections.emplace_back();
      connection.socket = std::move(socket);
      connection.number = ++accepted;
      // Started last, as serve reads the socket and number without the lock. finish() needs the
      // mutex held here, so no entry can be marked finished before its `thread` is assigned.
      connection.thread = std::thread([this, &connection] { serve(connection); });
    }
  }

  // Called with `mutex` held.
  void reapFinished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (!it->finished) {
        ++it;
        continue;
      }
      // Joining with the lock held cannot deadlock: finish() sets the flag under the same mutex,
      // and the thread takes no lock after that.
      it->thread.join();
      it = connections.erase(it);
    }
  }

  void serve(Connection& connection) {
    blockBrokenPipeSignalOnThisThread();
    std::unique_ptr<ServerStream> stream;
    if (scheme == Scheme::kHttps) {
      // The handshake waits for the client, so it runs without the lock; otherwise one slow client
      // would stall the other connections.
      stream = tls->accept(connection.socket);
      if (!stream) {
        finish(connection, Ending::kClose);
        return;
      }
      std::lock_guard lock(mutex);
      ++handshakes;
      if (stream->resumed()) ++resumed;
    } else {
      stream = std::make_unique<PlainStream>(connection.socket);
    }
    bool idled = false;
    const Ending ending = exchangeUntilClosed(*stream, connection.number, idled);
    if (ending == Ending::kClose) stream->close();
    if (ending == Ending::kCloseWithoutGoodbye) stream->closeWithoutGoodbye();
    finish(connection, ending, idled);
  }

  enum class Ending { kClose, kCloseWithoutGoodbye, kReset };

  // Waits while a connection idles after a reply; the way to end it when it idled too long.
  std::optional<Ending> idleEndingOf(ServerStream& stream) {
    std::unique_lock lock(mutex);
    // Without a limit there is no wait here, and the next read blocks for as long as the client
    // likes.
    if (!idleLimit) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + *idleLimit;
    // Copied together with the deadline, so that a later endIdleConnections does not alter a wait
    // that has begun.
    const IdleEnding how = idleEnding;
    lock.unlock();
    // In slices, so that a server being destroyed does not wait for the whole time.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // A limit of 50 ms is waited out in slices of about 20, 20 and 10. Anything readable, the
      // client's end of stream included, goes back to the request reader.
      if (stream.waitReadable(std::min(left, std::chrono::milliseconds(20)))) return std::nullopt;
      lock.lock();
      const bool stop = stopping;
      lock.unlock();
      if (stop) return Ending::kClose;
    }
    switch (how) {
      case IdleEnding::kCloseNotify:
        return Ending::kClose;
      case IdleEnding::kFin:
        return Ending::kCloseWithoutGoodbye;
      case IdleEnding::kReset:
        return Ending::kReset;
    }
    return Ending::kClose;
  }

  // Closed under the lock, so that the destructor never shuts down a handle reused meanwhile.
  void finish(Connection& connection, Ending ending, bool idled = false) {
    std::lock_guard lock(mutex);
    // The option has to be set before the assignment below, which closes the handle.
    if (ending == Ending::kReset) connection.socket.resetWhenClosed();
    // Leaves an invalid handle behind, on which the destructor's shutdownBoth does nothing.
    connection.socket = Socket();
    connection.finished = true;
    if (idled) ++idleEnded;  // counted once the client can see it
  }

  Ending exchangeUntilClosed(ServerStream& stream, int connectionNumber, bool& idled) {
    Reader reader(stream);
    for (bool answered = false;; answered = true) {
      // The idle limit applies only after a reply, not to a new connection's first request. A
      // pipelined request may already sit in the reader, where waiting on the stream would miss
      // it.
      if (answered && !reader.hasBuffered()) {
        if (const auto ending = idleEndingOf(stream)) {
          idled = true;
          return *ending;
        }
      }
      auto request = readHead(reader);
      if (!request) return Ending::kClose;
      // Such a client may hold its body back until it sees this interim reply, so it has to go out
      // before the body is read.
      if (equalsIgnoringCase(request->header("Expect"), "100-continue") &&
          !stream.write("HTTP/1.1 100 Continue\r\n\r\n")) {
        return Ending::kClose;
      }
      auto body = readBody(reader, *request);
      if (!body) return Ending::kClose;
      request->body = std::move(*body);
      request->connection = connectionNumber;
      {
        // Recorded before the reply is made, so a client that holds its reply finds the request in
        // requests().
        std::lock_guard lock(mutex);
        recorded.push_back(*request);
      }
      // Called without the lock, so a slow handler holds up only its own connection, and several
      // threads may be in it at once.
      const CannedReply reply = handler(*request);
      if (reply.delay.count() > 0) {
        std::unique_lock lock(mutex);
        // Gives up the mutex while it sleeps. It returns true only when the server is stopping;
        // after the full delay the reply goes out as usual.
        if (stopRequested.wait_for(lock, reply.delay, [this] { return stopping; })) {
          return Ending::kClose;
        }
      }
      // Raw bytes replace the whole serialized reply and end the connection. With `reset` set too,
      // they are written first and the reset follows.
      if (reply.raw) stream.write(*reply.raw);
      if (reply.reset) return Ending::kReset;
      if (reply.raw) return Ending::kClose;
      if (!stream.write(serialize(reply, request->method))) return Ending::kClose;
      if (asksToClose(request->headers) || asksToClose(reply.headers)) return Ending::kClose;
    }
  }
};

// The listener comes first, since TLS set-up needs its port. The acceptor starts last, because its
// threads read the handler, scheme and TLS object without the lock.
TestServer::TestServer(Handler handler, Scheme scheme, Certificate certificate)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->scheme = scheme;
  auto listener = listenOnLoopback();
  if (!listener) dieStarting(listener.error().text);
  impl_->listener = std::move(*listener);
  if (scheme == Scheme::kHttps) {
    impl_->tls =
        ServerTls::Create(HN_TEST_DATA_DIR, certificateName(certificate), impl_->listener.port,
                          certificate == Certificate::kRsaKeyExchangeOnly);
  }
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

TestServer::~TestServer() {
  {
    // Set under the mutex, so that a thread about to sleep in a reply's delay cannot miss the
    // notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopRequested.notify_all();
  impl_->listener.socket.shutdownBoth();
  impl_->acceptor.join();
  {
    // No thread adds connections any more; shutting the sockets wakes threads blocked in reads.
    std::lock_guard lock(impl_->mutex);
    for (auto& connection : impl_->connections) connection.socket.shutdownBoth();
  }
  // Joined without the lock, which every connection thread still needs in finish().
  for (auto& connection : impl_->connections) connection.thread.join();
}

std::string TestServer::baseUrl() const {
  const char* scheme = impl_->scheme == Scheme::kHttps ? "https" : "http";
  return std::string(scheme) + "://localhost:" + std::to_string(port());
}

int TestServer::port() const {
  // With a TLS relay in front, clients connect to the relay's port and not to the listener's.
  return impl_->tls ? impl_->tls->clientPort() : impl_->listener.port;
}

std::vector<RecordedRequest> TestServer::requests() const {
  // Returns a copy made under the lock, as connection threads may go on recording.
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

int TestServer::connectionsAccepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

// Holds for waits that begin after this call; a connection already blocked in a read without a
// limit stays as it is.
void TestServer::endIdleConnections(std::chrono::milliseconds after, IdleEnding how) {
  std::lock_guard lock(impl_->mutex);
  impl_->idleLimit = after;
  impl_->idleEnding = how;
}

int TestServer::idleConnectionsEnded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->idleEnded;
}

int TestServer::tlsHandshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

// Counts a part of tlsHandshakes(): serve raises both under one lock.
int TestServer::tlsResumed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->resumed;
}

std::string testCaFile() {
  return dataFile("ca.pem");
}

std::string testChainRootFile() {
  return dataFile("chain-root.pem");
}

HttpSettings testHttpSettings() {
  HttpSettings settings;
  settings.extraCaFile = testCaFile();
  return settings;
}

}  // namespace hn::testing
