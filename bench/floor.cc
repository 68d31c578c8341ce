// The floor of a complete run: the same requests on the same connections as hnctl made them,
// with OpenSSL alone and nothing else. It replays a schedule that bench/run.sh made from
// hnsim's record of an hnctl run (hnsim --record), against a fresh hnsim with the same seed:
// every value a reply brings that differs from the recorded reply's (a token with a new
// timestamp) replaces the recorded one in the requests that follow.
//
//   floor HOST PORT SCHEDULE        trusts the CA file that SSL_CERT_FILE names
//
// A schedule: the host and port of the recorded run on its first line, then entries of
// "CONNECTION SLEEP_MS REQUEST_BYTES REPLY_BYTES\n", the request as sent, then the body of the
// reply it got. Exits 1 on any failure, naming it.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Entry {
  int connection = 0;
  long sleepMs = 0;
  std::string request;
  std::string recordedReply;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "floor: %s\n", why.c_str());
  std::exit(1);
}

std::vector<Entry> readSchedule(const char* path, std::string& recordedHost) {
  std::ifstream file(path, std::ios::binary);
  if (!file) die(std::string("cannot read ") + path);
  std::getline(file, recordedHost);
  std::vector<Entry> entries;
  Entry entry;
  std::size_t requestSize = 0;
  std::size_t replySize = 0;
  while (file >> entry.connection >> entry.sleepMs >> requestSize >> replySize) {
    file.get();  // the line end
    entry.request.resize(requestSize);
    entry.recordedReply.resize(replySize);
    file.read(entry.request.data(), static_cast<std::streamsize>(requestSize));
    file.read(entry.recordedReply.data(), static_cast<std::streamsize>(replySize));
    entries.push_back(entry);
  }
  return entries;
}

// The JSON strings of `body`, in order (escapes left as they are).
std::vector<std::string> quotedStrings(const std::string& body) {
  std::vector<std::string> strings;
  for (std::size_t at = body.find('"'); at != std::string::npos; at = body.find('"', at + 1)) {
    std::size_t end = at + 1;
    while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
    if (end >= body.size()) break;
    strings.push_back(body.substr(at + 1, end - at - 1));
    at = end;
  }
  return strings;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The request with its Content-Length made true again after a replacement in its body.
void fixLength(std::string& request) {
  const std::size_t headEnd = request.find("\r\n\r\n");
  const std::size_t length = request.find("Content-Length: ");
  if (headEnd == std::string::npos || length == std::string::npos || length > headEnd) return;
  const std::size_t valueStart = length + 16;
  const std::size_t valueEnd = request.find("\r\n", valueStart);
  request.replace(valueStart, valueEnd - valueStart,
                  std::to_string(request.size() - (request.find("\r\n\r\n") + 4)));
}

SSL_SESSION* lastSession = nullptr;

int keepSession(SSL*, SSL_SESSION* session) {
  if (lastSession) SSL_SESSION_free(lastSession);
  lastSession = session;
  return 1;
}

struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buffered;
};

Connection open(SSL_CTX* context, const char* host, const char* port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0) die("cannot resolve the host");
  Connection connection;
  connection.fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(connection.fd, found->ai_addr, found->ai_addrlen) != 0) die("cannot connect");
  freeaddrinfo(found);
  const int on = 1;
  setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  connection.ssl = SSL_new(context);
  SSL_set_tlsext_host_name(connection.ssl, host);
  SSL_set1_host(connection.ssl, host);
  if (lastSession) SSL_set_session(connection.ssl, lastSession);
  SSL_set_fd(connection.ssl, connection.fd);
  if (SSL_connect(connection.ssl) != 1) die("TLS handshake failed");
  return connection;
}

void close(Connection& connection) {
  SSL_shutdown(connection.ssl);
  SSL_free(connection.ssl);
  ::close(connection.fd);
  connection = Connection{};
}

// Reads one reply framed by Content-Length; its body, and whether the server closes.
std::pair<std::string, bool> readReply(Connection& connection) {
  std::string& data = connection.buffered;
  char buffer[16384];
  const auto more = [&] {
    const int got = SSL_read(connection.ssl, buffer, sizeof buffer);
    if (got <= 0) die("the reply was cut short");
    data.append(buffer, static_cast<std::size_t>(got));
  };
  std::size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) more();
  const std::string head = data.substr(0, headEnd);
  std::size_t length = 0;
  if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
    length = std::stoul(head.substr(at + 16));
  }
  while (data.size() < headEnd + 4 + length) more();
  std::string body = data.substr(headEnd + 4, length);
  data.erase(0, headEnd + 4 + length);
  return {std::move(body), head.find("Connection: close") != std::string::npos};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: floor HOST PORT SCHEDULE");
  std::string recordedHost;
  const std::vector<Entry> schedule = readSchedule(argv[3], recordedHost);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(context);  // SSL_CERT_FILE
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, keepSession);

  std::map<int, Connection> open_;
  // Recorded value, live value: the host and port first (in Host and in URLs the run sent).
  std::vector<std::pair<std::string, std::string>> replaced = {
      {recordedHost, std::string(argv[1]) + ":" + argv[2]}};
  for (const Entry& entry : schedule) {
    if (entry.sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(entry.sleepMs));
    std::string request = entry.request;
    for (const auto& [recorded, live] : replaced) replaceAll(request, recorded, live);
    fixLength(request);
    Connection& connection = open_[entry.connection];
    if (!connection.ssl) connection = open(context, argv[1], argv[2]);
    if (SSL_write(connection.ssl, request.data(), static_cast<int>(request.size())) <= 0) {
      die("cannot send a request");
    }
    auto [body, closes] = readReply(connection);
    if (closes) close(connection);
    const auto recordedStrings = quotedStrings(entry.recordedReply);
    const auto liveStrings = quotedStrings(body);
    if (recordedStrings.size() != liveStrings.size()) continue;
    for (std::size_t i = 0; i < liveStrings.size(); ++i) {
      if (recordedStrings[i] != liveStrings[i] && recordedStrings[i].size() >= 8) {
        replaced.emplace_back(recordedStrings[i], liveStrings[i]);
      }
    }
  }
  for (auto& [number, connection] : open_) {
    if (connection.ssl) close(connection);
  }
  if (lastSession) SSL_SESSION_free(lastSession);
  SSL_CTX_free(context);
  return 0;
}
