// The libcurl transport: one hop of an exchange per call, on one easy handle whose connection
// cache keeps the connections that are not asked to close. libcurl is set up, and the trust
// anchors read, by the first exchange that needs them.
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "base/text.h"
#include "base/url.h"
#include "http/curl_library.h"
#include "http/gzip.h"
#include "http/transport.h"
#include "http/transport_rules.h"

namespace hn {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The loaded functions; called only where a handle made through them exists.
const CurlLibrary& curl() {
  return **curlLibrary();
}

struct EasyCleanup {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// An owned curl header list.
class HeaderLines {
 public:
  bool append(const std::string& line) {
    curl_slist* longer = curl().slist_append(list_.get(), line.c_str());
    if (!longer) return false;
    static_cast<void>(list_.release());  // now owned through `longer`
    list_.reset(longer);
    return true;
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistCleanup> list_;
};

std::string describe(const char* call, CURLcode code, const char* detail) {
  std::string text = std::string(call) + ": " + curl().easy_strerror(code);
  if (detail && *detail) {
    std::string_view extra(detail);
    while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.remove_suffix(1);
    text += ": ";
    text += extra;
  }
  return text;
}

// Whether libcurl's own parser takes `url`; any scheme parses, and dot segments stay.
Status<> checkUrl(const std::string& url) {
  UrlHandle handle(curl().url());
  if (!handle) return Error{"curl_url: out of memory"};
  const CURLUcode set = curl().url_set(handle.get(), CURLUPART_URL, url.c_str(),
                                       CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (set != CURLUE_OK) {
    return Error{"parse " + quoted(redactedUrl(url)) + ": " + curl().url_strerror(set)};
  }
  return Ok;
}

bool isHttps(std::string_view url) {
  return url.size() > 6 && equalsIgnoringCase(url.substr(0, 6), "https:");
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct StoreRelease {
  void operator()(X509_STORE* store) const { curl().X509_STORE_free(store); }
};
using StoreHandle = std::unique_ptr<X509_STORE, StoreRelease>;

// The TLS trust anchors: the system store, redirected by SSL_CERT_FILE and SSL_CERT_DIR as
// OpenSSL's own tools do, plus the extra PEM file of the settings. They are read once and shared
// by every connection; libcurl would parse the CA file again for each new connection.
struct TrustAnchors {
  StoreHandle store;
  std::string problem;  // why the anchors could not be set up; every https request fails with it
};

std::string curlDefault(CURL* easy, CURLINFO which) {
  char* path = nullptr;
  if (!easy || curl().easy_getinfo(easy, which, &path) != CURLE_OK || !path) return "";
  return path;
}

TrustAnchors loadTrustAnchors(const HttpSettings& settings, CURL* easy) {
  TrustAnchors trust;
  std::string caFile = environment("SSL_CERT_FILE");
  std::string caPath = environment("SSL_CERT_DIR");
  if (caFile.empty()) caFile = curlDefault(easy, CURLINFO_CAINFO);
  if (caPath.empty()) caPath = curlDefault(easy, CURLINFO_CAPATH);
  trust.store.reset(curl().X509_STORE_new());
  if (!trust.store) {
    trust.problem = "X509_STORE_new: out of memory";
    return trust;
  }
  X509_STORE* store = trust.store.get();
  if (!caFile.empty() && curl().X509_STORE_load_file(store, caFile.c_str()) != 1) {
    trust.problem = "cannot read CA file " + quoted(caFile);
  }
  if (!caPath.empty() && curl().X509_STORE_load_path(store, caPath.c_str()) != 1) {
    trust.problem = "cannot use CA directory " + quoted(caPath);
  }
  if (!settings.extraCaFile.empty() &&
      curl().X509_STORE_load_file(store, settings.extraCaFile.c_str()) != 1) {
    trust.problem = "cannot read CA file " + quoted(settings.extraCaFile);
  }
  return trust;
}

// Gives each new TLS context of libcurl the shared trust anchors.
CURLcode onNewTlsContext(CURL*, void* context, void* user) {
  curl().SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

// What the transport knows of a socket libcurl opened: connections are told apart by their
// sockets, whichever exchange came last.
struct SocketUse {
  int exchanges = 0;  // finished exchanges it carried: more than 0 makes it a kept one
  Clock::time_point idleSince;
  // Its ports once it was seen connected; a socket reset by the peer tells them no more.
  std::optional<std::pair<int, int>> ports;  // local, remote
};
using Sockets = std::map<curl_socket_t, SocketUse>;

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  try {
    static_cast<Sockets*>(user)->emplace(socket, SocketUse{});
  } catch (const std::bad_alloc&) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

int onCloseSocket(void* user, curl_socket_t socket) {
  static_cast<Sockets*>(user)->erase(socket);
  return ::close(socket);
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// The open socket connected from `localPort` to `remotePort`, if libcurl opened it here.
Sockets::iterator findSocket(Sockets& sockets, int localPort, int remotePort) {
  for (auto it = sockets.begin(); it != sockets.end(); ++it) {
    auto& ports = it->second.ports;
    if (!ports) {
      sockaddr_storage local{};
      sockaddr_storage remote{};
      socklen_t localSize = sizeof local;
      socklen_t remoteSize = sizeof remote;
      if (::getsockname(it->first, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
          ::getpeername(it->first, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
        continue;  // not connected (yet)
      }
      ports.emplace(portOf(local), portOf(remote));
    }
    if (*ports == std::pair(localPort, remotePort)) return it;
  }
  return sockets.end();
}

// Whether an idle connection has anything to read: an idle one has nothing, so this is the
// server's close (TLS close_notify, FIN or reset) or bytes it had no reason to send.
bool closedWhileIdle(curl_socket_t socket) {
  pollfd watched{socket, POLLIN, 0};
  return ::poll(&watched, 1, 0) != 0;
}

// What the callbacks of one perform collect.
struct Capture {
  Capture(std::size_t limit, Sockets& sockets) : body(limit), sockets(sockets) {}

  HttpResponse response;
  bool finalReplyStarted = false;  // a status line other than 1xx arrived
  bool decodeGzip = false;         // the transport offered gzip, and so decodes it
  bool bodyStarted = false;
  ReplyBody body;
  std::unique_ptr<GzipDecoder> gzip;  // while a compressed body arrives
  std::string bodyError;              // why the body was refused
  bool outOfMemory = false;

  Sockets& sockets;
  Clock::time_point now;  // when the exchange began
  milliseconds unsafeReuseIdleLimit{0};
  bool replayable = false;                 // sending it twice cannot change anything on the server
  int attempts = 0;                        // requests libcurl was about to send in this perform
  bool staleConnection = false;            // the kept connection was unfit for this request
  curl_socket_t socket = CURL_SOCKET_BAD;  // the connection the request went out on
};

// Runs just before a request is written, on a new or a kept connection. libcurl checks a kept
// connection only for a plain close, so one whose TLS peer said goodbye, or that idled too long
// for a request that must not be sent twice, is caught here, before anything is sent. libcurl
// also sends a request again, on a new connection, when a kept one broke before any reply byte
// came; the server may have acted on the first, so only a safe method may go out twice.
int onBeforeRequest(void* user, char*, char*, int remotePort, int localPort) {
  auto& capture = *static_cast<Capture*>(user);
  if (++capture.attempts > 1 && !capture.replayable) return CURL_PREREQFUNC_ABORT;
  const auto found = findSocket(capture.sockets, localPort, remotePort);
  if (found == capture.sockets.end()) return CURL_PREREQFUNC_OK;
  capture.socket = found->first;
  const SocketUse& use = found->second;
  if (capture.attempts == 1 && use.exchanges > 0) {
    const bool tooIdle =
        !capture.replayable && capture.now - use.idleSince > capture.unsafeReuseIdleLimit;
    if (tooIdle || closedWhileIdle(found->first)) {
      capture.staleConnection = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& capture = *static_cast<Capture*>(user);
  const std::size_t length = size * count;
  try {
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    HeaderList& headers = capture.response.headers;
    if (line.starts_with("HTTP/")) {
      const auto space = line.find(' ');
      capture.response.statusText = space == line.npos ? "" : std::string(line.substr(space + 1));
      capture.finalReplyStarted = !capture.response.statusText.starts_with('1');
      headers.clear();  // only the last reply's headers count
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().second += " " + std::string(trimBlanks(line));  // a folded line
    } else if (const auto colon = line.find(':'); colon != line.npos) {
      headers.emplace_back(line.substr(0, colon), trimBlanks(line.substr(colon + 1)));
    }
  } catch (const std::bad_alloc&) {
    capture.outOfMemory = true;
    return 0;
  }
  return length;
}

// The first bytes of the body: decides between decoding and holding the bytes as they come.
bool startBody(Capture& capture) {
  capture.bodyStarted = true;
  const HeaderList& headers = capture.response.headers;
  if (capture.decodeGzip && isGzip(headers)) {
    capture.gzip = std::make_unique<GzipDecoder>();
    return true;
  }
  const std::string_view declared = trimBlanks(headerValue(headers, "Content-Length"));
  std::size_t size = 0;
  const auto [end, error] =
      std::from_chars(declared.data(), declared.data() + declared.size(), size);
  if (declared.empty() || error != std::errc() || end != declared.data() + declared.size()) {
    return true;  // no usable length: the body grows as it comes
  }
  if (!capture.body.expect(size)) {
    capture.bodyError = capture.body.error();
    return false;
  }
  return true;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& capture = *static_cast<Capture*>(user);
  const std::string_view bytes(data, size * count);
  try {
    if (!capture.bodyStarted && !startBody(capture)) return 0;
    if (capture.gzip) {
      if (auto fed = capture.gzip->feed(bytes, capture.body); !fed) {
        capture.bodyError = std::move(fed).error().text;
        return 0;
      }
    } else if (!capture.body.append(bytes)) {
      capture.bodyError = capture.body.error();
      return 0;
    }
  } catch (const std::bad_alloc&) {
    capture.body.outOfMemory();
    capture.outOfMemory = true;
    return 0;
  }
  return bytes.size();
}

// What a failed perform suggests checking.
TransportHint hintFor(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = X509_V_OK;
      curl().easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      switch (verify) {
        // The chain was fine and libcurl's own host name check failed, which it records as
        // unspecified.
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          return TransportHint::kCertificateMismatch;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          return TransportHint::kCertificateExpired;
        default:
          return TransportHint::kUntrustedCertificate;
      }
    }
    case CURLE_COULDNT_CONNECT: {
      long os = 0;
      curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os);
      return os == ECONNREFUSED ? TransportHint::kConnectionRefused : TransportHint::kNone;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransportHint::kHostNotResolved;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportHint::kTimedOut;
    default:
      return TransportHint::kNone;
  }
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(const HttpSettings& settings) : settings_(settings) {}

  Result<HttpResponse, HttpError> send(const HttpHop& hop, int& status) override {
    const std::lock_guard lock(mutex_);  // one easy handle: one exchange at a time
    if (auto loaded = curlLibrary(); !loaded) {
      return transportError(hop.method, hop.url, loaded.error().text);
    }
    if (auto checked = checkUrl(hop.url); !checked) {
      return HttpError{HttpError::Kind::kBuild, std::move(checked).error().text};
    }
    if (!easy_) {
      easy_.reset(curl().easy_init());
      if (!easy_) return transportError(hop.method, hop.url, "curl_easy_init failed");
    }
    if (isHttps(hop.url) && !trust_) trust_ = loadTrustAnchors(settings_, easy_.get());
    auto reply = perform(hop, status, false);
    if (!reply && reply.error().kind == HttpError::Kind::kStale) reply = perform(hop, status, true);
    return reply;
  }

 private:
  Result<HttpResponse, HttpError> perform(const HttpHop& hop, int& status, bool freshConnection) {
    const bool https = isHttps(hop.url);
    if (https && !trust_->problem.empty()) {
      return transportError(hop.method, hop.url, trust_->problem);
    }
    const auto budget = std::chrono::ceil<milliseconds>(hop.deadline - Clock::now());
    if (budget.count() <= 0) {
      return transportError(hop.method, hop.url, timeLimitRanOut(settings_.timeout),
                            TransportHint::kTimedOut);
    }
    CURL* easy = easy_.get();
    curl().easy_reset(easy);  // keeps the live connections, drops every option of the last call
    char errorText[CURL_ERROR_SIZE] = "";
    Capture capture(settings_.maxReplyBody, sockets_);
    capture.decodeGzip = !hasHeader(hop.headers, "Accept-Encoding");
    capture.now = Clock::now();
    capture.unsafeReuseIdleLimit = settings_.unsafeReuseIdleLimit;
    capture.replayable = isReplayable(hop.method);
    HeaderLines lines;
    CURLcode setup = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (setup == CURLE_OK) setup = curl().easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_URL, hop.url.c_str());
    set(CURLOPT_PATH_AS_IS, 1L);  // the URL goes out as built, "." and ".." segments included
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(budget.count()));
    set(CURLOPT_PROXY, "");  // and so no proxy from the environment either
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, nullptr);  // the shared store below is the only source of trust
    set(CURLOPT_CAPATH, nullptr);
    if (https) {
      set(CURLOPT_SSL_CTX_FUNCTION, onNewTlsContext);
      set(CURLOPT_SSL_CTX_DATA, trust_->store.get());
    }
    set(CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, &sockets_);
    set(CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
    set(CURLOPT_CLOSESOCKETDATA, &sockets_);
    set(CURLOPT_MAXCONNECTS, 1L);  // a new kept connection retires the older one
    if (hop.closeConnection) set(CURLOPT_FORBID_REUSE, 1L);
    if (hop.closeConnection || freshConnection) set(CURLOPT_FRESH_CONNECT, 1L);
    if (hop.body) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
      set(CURLOPT_POSTFIELDS, hop.body->data());
    }
    if (hop.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (hop.method != "GET" || hop.body) {
      set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (!buildHeaderLines(hop, lines)) {
      return transportError(hop.method, hop.url, "curl_slist_append: out of memory");
    }
    set(CURLOPT_HTTPHEADER, lines.get());
    set(CURLOPT_HEADERFUNCTION, onHeaderLine);
    set(CURLOPT_HEADERDATA, &capture);
    set(CURLOPT_WRITEFUNCTION, onBodyBytes);
    set(CURLOPT_WRITEDATA, &capture);
    set(CURLOPT_PREREQFUNCTION, onBeforeRequest);
    set(CURLOPT_PREREQDATA, &capture);
    if (setup != CURLE_OK) {
      return transportError(hop.method, hop.url, describe("curl_easy_setopt", setup, errorText));
    }

    const CURLcode performed = curl().easy_perform(easy);
    if (capture.socket != CURL_SOCKET_BAD) {
      if (const auto used = sockets_.find(capture.socket); used != sockets_.end()) {
        ++used->second.exchanges;
        used->second.idleSince = Clock::now();
      }
    }
    if (capture.finalReplyStarted) {
      long code = 0;
      curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      status = static_cast<int>(code);
    }
    if (performed == CURLE_ABORTED_BY_CALLBACK && capture.staleConnection) {
      return HttpError{HttpError::Kind::kStale, "the kept connection was unfit for the request"};
    }
    if (performed == CURLE_ABORTED_BY_CALLBACK && capture.attempts > 1) {
      return transportError(hop.method, hop.url,
                            "the server closed the connection without replying; the request "
                            "is not sent again");
    }
    if (!capture.bodyError.empty()) return HttpError{HttpError::Kind::kReadBody, capture.bodyError};
    if (capture.outOfMemory) {
      return HttpError{HttpError::Kind::kReadBody, "out of memory while reading the reply"};
    }
    if (performed != CURLE_OK) {
      std::string cause = describe("curl_easy_perform", performed, errorText);
      if (capture.finalReplyStarted) return HttpError{HttpError::Kind::kReadBody, cause};
      return transportError(hop.method, hop.url, cause, hintFor(performed, easy));
    }
    capture.response.status = status;
    if (capture.gzip) {
      if (auto finished = capture.gzip->finish(); !finished) {
        return HttpError{HttpError::Kind::kReadBody, std::move(finished).error().text};
      }
      removeHeaders(capture.response.headers, {"Content-Encoding", "Content-Length"});
    }
    capture.response.body = capture.body.take();
    return std::move(capture.response);
  }

  // The caller's headers, and entries that remove what libcurl would add on its own.
  static bool buildHeaderLines(const HttpHop& hop, HeaderLines& lines) {
    bool ok = true;
    for (const auto& [name, value] : hop.headers) {
      if (value.empty() && equalsIgnoringCase(name, "User-Agent")) continue;  // none at all
      std::string line = name;
      line += value.empty() ? ";" : ": ";
      line += value;
      ok = ok && lines.append(line);
    }
    const HeaderList& given = hop.headers;
    if (!hasHeader(given, "Accept")) ok = ok && lines.append("Accept:");
    if (!hasHeader(given, "Accept-Encoding")) ok = ok && lines.append("Accept-Encoding: gzip");
    const bool sendsBody = hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (!hop.body && sendsBody) ok = ok && lines.append("Content-Length: 0");
    if (hop.body && !hasHeader(given, "Content-Type")) ok = ok && lines.append("Content-Type:");
    if (!hasHeader(given, "Expect")) ok = ok && lines.append("Expect:");
    if (hop.closeConnection && !hasHeader(given, "Connection")) {
      ok = ok && lines.append("Connection: close");
    }
    return ok;
  }

  HttpSettings settings_;
  std::optional<TrustAnchors> trust_;
  // Declared before the easy handle, whose cleanup closes the kept connections through it.
  Sockets sockets_;
  EasyHandle easy_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<HttpTransport> HttpTransport::Create(const HttpSettings& settings) {
  return std::make_unique<CurlTransport>(settings);
}

}  // namespace hn
