// The libcurl transport: one request per call, on one easy handle whose connection cache keeps
// the connection of the last request that allows it, and whose TLS session cache lets every
// connection after the first resume its session. libcurl is set up, and the trust anchors
// read, by the first exchange that needs them.
#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include "base/text.h"
#include "http/curl_failure.h"
#include "http/curl_library.h"
#include "http/curl_tls.h"
#include "http/transport.h"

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

WireFailure failure(FailureCause cause, std::string detail = {}) {
  return WireFailure{WireFailure::Kind::kFailed, cause, std::move(detail)};
}

// Whether libcurl's own parser takes `url`; any scheme parses, and dot segments stay.
std::optional<std::string> urlRefusal(std::string_view url) {
  UrlHandle handle(curl().url());
  if (!handle) return "out of memory";
  const CURLUcode set = curl().url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(),
                                       CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (set != CURLUE_OK) return curl().url_strerror(set);
  return std::nullopt;
}

// The sockets libcurl opened and has not closed yet: the kept connection among them, if any.
using Sockets = std::set<curl_socket_t>;

// What the callbacks of one transfer share.
struct Transfer {
  Transfer(ReplySink& sink, Sockets& sockets) : sink(sink), sockets(sockets) {}

  ReplySink& sink;
  Sockets& sockets;
  int socketsOpened = 0;            // during this transfer: none means a kept connection
  bool requestWritten = false;      // libcurl was about to write the request once
  bool keptConnectionLost = false;  // the kept connection was closed before any reply
  bool stoppedBySink = false;
  bool outOfMemory = false;
};

// Whether an idle connection has anything to read: an idle one has nothing, so this is the
// server's close (TLS close_notify, FIN or reset) or bytes it had no reason to send.
bool closedWhileIdle(curl_socket_t socket) {
  pollfd watched{socket, POLLIN, 0};
  return ::poll(&watched, 1, 0) != 0;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  // libcurl sends a request once more, on a new connection, when the kept one it rode broke
  // before any byte of the reply: whether it may go twice is the client's to decide, and no
  // connection is opened that would carry nothing.
  if (transfer.requestWritten) {
    transfer.keptConnectionLost = true;
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  try {
    transfer.sockets.insert(socket);
  } catch (const std::bad_alloc&) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  ++transfer.socketsOpened;
  return socket;
}

int onCloseSocket(void* user, curl_socket_t socket) {
  static_cast<Sockets*>(user)->erase(socket);
  return ::close(socket);
}

// Runs just before the request is written. libcurl checks a kept connection only for a plain
// close, so one whose TLS peer said goodbye is caught here, before anything is sent.
int onBeforeRequest(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.requestWritten) {
    transfer.keptConnectionLost = true;
    return CURL_PREREQFUNC_ABORT;
  }
  transfer.requestWritten = true;
  // On a kept connection, the only socket that was open before this transfer.
  if (transfer.socketsOpened == 0 && transfer.sockets.size() == 1 &&
      closedWhileIdle(*transfer.sockets.begin())) {
    transfer.keptConnectionLost = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!transfer.sink.headLine(line)) {
    transfer.stoppedBySink = true;
    return 0;
  }
  return length;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.sink.bodyBytes(std::string_view(data, size * count))) {
    transfer.stoppedBySink = true;
    return 0;
  }
  return size * count;
}

// Collects the options of one transfer; the first one libcurl refuses is kept.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class Value>
  void set(CURLoption option, Value value) {
    if (code_ == CURLE_OK) code_ = curl().easy_setopt(easy_, option, value);
  }
  void add(CURLcode code) {
    if (code_ == CURLE_OK) code_ = code;
  }
  CURLcode code() const { return code_; }

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
};

// The lines libcurl is to send: the client's, and entries that stop libcurl adding its own.
bool buildHeaderLines(const WireRequest& request, HeaderLines& lines) {
  bool ok = true;
  const HeaderList& given = *request.headers;
  for (const auto& [name, value] : given) {
    ok = ok && lines.append(name + (value.empty() ? ";" : ": ") + value);
  }
  if (!hasHeader(given, "Accept")) ok = ok && lines.append("Accept:");
  if (request.body && !hasHeader(given, "Content-Type")) ok = ok && lines.append("Content-Type:");
  if (!hasHeader(given, "Expect")) ok = ok && lines.append("Expect:");
  return ok;
}

void setRequest(Options& options, const WireRequest& request, const std::string& url,
                const HeaderLines& lines) {
  options.set(CURLOPT_URL, url.c_str());
  options.set(CURLOPT_PATH_AS_IS, 1L);  // the URL goes out as built, "." and ".." included
  if (request.body) {
    options.set(CURLOPT_POST, 1L);
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    options.set(CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method == "HEAD") {
    options.set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    options.set(CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str());
  }
  options.set(CURLOPT_HTTPHEADER, lines.get());
}

void setConnection(Options& options, const WireRequest& request, milliseconds budget,
                   Transfer& transfer) {
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(budget.count()));
  options.set(CURLOPT_PROXY, "");  // and so no proxy from the environment either
  options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  options.set(CURLOPT_MAXCONNECTS, 1L);  // a new kept connection retires the older one
  if (!request.reuseConnection) options.set(CURLOPT_FRESH_CONNECT, 1L);
  if (!request.keepConnection) options.set(CURLOPT_FORBID_REUSE, 1L);
  options.set(CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  options.set(CURLOPT_OPENSOCKETDATA, &transfer);
  options.set(CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  options.set(CURLOPT_CLOSESOCKETDATA, &transfer.sockets);
  options.set(CURLOPT_PREREQFUNCTION, onBeforeRequest);
  options.set(CURLOPT_PREREQDATA, &transfer);
  options.set(CURLOPT_HEADERFUNCTION, onHeaderLine);
  options.set(CURLOPT_HEADERDATA, &transfer);
  options.set(CURLOPT_WRITEFUNCTION, onBodyBytes);
  options.set(CURLOPT_WRITEDATA, &transfer);
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(const HttpSettings& settings) : settings_(settings) {}

  GzipDecoding gzipDecoding() override { return GzipDecoding::kByClient; }

  Status<WireFailure> exchange(const WireRequest& request, ReplySink& sink) override {
    const std::lock_guard lock(mutex_);  // one easy handle: one exchange at a time
    if (auto ready = prepare(request); !ready) return std::move(ready).error();
    const auto budget = std::chrono::ceil<milliseconds>(request.deadline - Clock::now());
    if (budget.count() <= 0) return failure(FailureCause::kTimedOut);

    CURL* easy = easy_.get();
    curl().easy_reset(easy);  // keeps the connections and TLS sessions, drops every option
    Transfer transfer(sink, sockets_);
    char errorText[CURL_ERROR_SIZE] = "";
    const std::string url(request.urlText);
    HeaderLines lines;
    if (!buildHeaderLines(request, lines)) return failure(FailureCause::kOther, "out of memory");
    TlsCheck tls{trust_ ? trust_->store.get() : nullptr, std::string(request.url->hostname())};
    Options options(easy);
    options.set(CURLOPT_ERRORBUFFER, errorText);
    setRequest(options, request, url, lines);
    setConnection(options, request, budget, transfer);
    options.add(setTlsOptions(easy, tls));
    if (options.code() != CURLE_OK) {
      return failure(FailureCause::kOther, curl().easy_strerror(options.code()));
    }
    const CURLcode performed = curl().easy_perform(easy);
    if (transfer.keptConnectionLost) {
      return WireFailure{
          WireFailure::Kind::kKeptConnectionLost, FailureCause::kClosedWithoutReply, {}};
    }
    if (transfer.stoppedBySink)
      return WireFailure{WireFailure::Kind::kStoppedByReader, FailureCause::kOther, {}};
    if (performed == CURLE_OK) return Ok;
    return curlFailure(performed, easy, errorText);
  }

 private:
  // libcurl, the URL, the handle and, for https, the trust anchors.
  Status<WireFailure> prepare(const WireRequest& request) {
    if (auto loaded = curlLibrary(); !loaded) {
      return failure(FailureCause::kOther, loaded.error().text);
    }
    if (auto refused = urlRefusal(request.urlText)) {
      return WireFailure{WireFailure::Kind::kUrlRefused, FailureCause::kOther, *refused};
    }
    if (!easy_) {
      easy_.reset(curl().easy_init());
      if (!easy_) return failure(FailureCause::kOther, "out of memory");
    }
    if (!equalsIgnoringCase(request.url->scheme, "https")) return Ok;
    if (!trust_) trust_ = loadTrustAnchors(settings_, easy_.get());
    if (!trust_->problem.empty()) return failure(FailureCause::kOther, trust_->problem);
    return Ok;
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
