// The libcurl transport. Redirects are followed here rather than by libcurl, whose method for
// a custom request would stay the same on 301/302/303, and so that credentials never follow a
// redirect to another origin.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "http/gzip.h"
#include "http/http_client.h"
#include "http/transport_rules.h"

namespace hn {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;
using CurlText = std::unique_ptr<char, CurlFree>;

// An owned curl header list.
class HeaderLines {
 public:
  bool append(const std::string& line) {
    curl_slist* longer = curl_slist_append(list_.get(), line.c_str());
    if (!longer) return false;
    static_cast<void>(list_.release());  // now owned through `longer`
    list_.reset(longer);
    return true;
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistCleanup> list_;
};

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpError transportError(std::string_view method, std::string_view url, std::string_view cause) {
  return HttpError{HttpError::Kind::kTransport, transportErrorText(method, url, cause)};
}

std::string describe(const char* call, CURLcode code, const char* detail) {
  std::string text = std::string(call) + ": " + curl_easy_strerror(code);
  if (detail && *detail) {
    std::string_view extra(detail);
    while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.remove_suffix(1);
    text += ": ";
    text += extra;
  }
  return text;
}

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string origin;  // scheme://host:port, port always given
};

Result<ParsedUrl> parseUrl(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle) return Error{"curl_url: out of memory"};
  const CURLUcode set = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (set != CURLUE_OK)
    return Error{"parse " + quoted(redactedUrl(url)) + ": " + curl_url_strerror(set)};
  const auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return std::string();
    const CurlText owned(text);
    return std::string(owned.get());
  };
  ParsedUrl parsed;
  parsed.scheme = asciiLower(part(CURLUPART_SCHEME, 0));
  parsed.origin = parsed.scheme + "://" + asciiLower(part(CURLUPART_HOST, 0)) + ":" +
                  part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return parsed;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct StoreRelease {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StoreHandle = std::unique_ptr<X509_STORE, StoreRelease>;

// The TLS trust anchors: the system store, redirected by SSL_CERT_FILE and SSL_CERT_DIR as
// OpenSSL's own tools do, plus the extra PEM file of the settings. They are read once and shared
// by every connection; libcurl would parse the CA file again for each new connection.
struct TrustAnchors {
  StoreHandle store;
  std::string problem;  // why the anchors could not be set up; every request fails with it
};

std::string curlDefault(CURL* easy, CURLINFO which) {
  char* path = nullptr;
  if (!easy || curl_easy_getinfo(easy, which, &path) != CURLE_OK || !path) return "";
  return path;
}

TrustAnchors loadTrustAnchors(const HttpSettings& settings, CURL* easy) {
  TrustAnchors trust;
  std::string caFile = environment("SSL_CERT_FILE");
  std::string caPath = environment("SSL_CERT_DIR");
  if (caFile.empty()) caFile = curlDefault(easy, CURLINFO_CAINFO);
  if (caPath.empty()) caPath = curlDefault(easy, CURLINFO_CAPATH);
  trust.store.reset(X509_STORE_new());
  if (!trust.store) {
    trust.problem = "X509_STORE_new: out of memory";
    return trust;
  }
  X509_STORE* store = trust.store.get();
  if (!caFile.empty() && X509_STORE_load_file(store, caFile.c_str()) != 1) {
    trust.problem = "cannot read CA file " + quoted(caFile);
  }
  if (!caPath.empty() && X509_STORE_load_path(store, caPath.c_str()) != 1) {
    trust.problem = "cannot use CA directory " + quoted(caPath);
  }
  if (!settings.extraCaFile.empty() &&
      X509_STORE_load_file(store, settings.extraCaFile.c_str()) != 1) {
    trust.problem = "cannot read CA file " + quoted(settings.extraCaFile);
  }
  return trust;
}

// Gives each new TLS context of libcurl the shared trust anchors.
CURLcode onNewTlsContext(CURL*, void* context, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// What the callbacks of one perform collect.
struct Capture {
  HttpResponse response;
  bool finalReplyStarted = false;              // a status line other than 1xx arrived
  curl_socket_t idleSocket = CURL_SOCKET_BAD;  // the connection kept from the last exchange
  bool replayable = false;       // sending it twice cannot change anything on the server
  int idleLocalPort = 0;         // and its local port
  int attempts = 0;              // requests libcurl was about to send in this perform
  bool staleConnection = false;  // the kept connection was closed by the server meanwhile
};

// Whether the kept connection has anything to read before a request went out on it: an idle
// connection has nothing, so this is the server's close (TLS close_notify, FIN or reset).
bool closedWhileIdle(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return false;
  pollfd watched{socket, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

// Runs just before a request is written. libcurl checks a kept connection only for a plain
// close, so one whose TLS peer said goodbye is caught here, before anything is sent. libcurl
// also sends a request again, on a new connection, when a kept one broke before any reply byte
// came; the server may have acted on the first, so only a GET or HEAD may go out twice.
int onBeforeRequest(void* user, char*, char*, int, int localPort) {
  auto& capture = *static_cast<Capture*>(user);
  if (++capture.attempts > 1 && !capture.replayable) return CURL_PREREQFUNC_ABORT;
  if (capture.attempts == 1 && localPort == capture.idleLocalPort &&
      closedWhileIdle(capture.idleSocket)) {
    capture.staleConnection = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Replaces a gzip body by its plain bytes, as if the peer had sent those.
Status<> decodeBody(HttpResponse& response) {
  if (!isGzip(response) || response.body.empty()) return Ok;
  auto plain = gunzip(response.body);
  if (!plain) return plain.error();
  response.body = std::move(*plain);
  removeHeaders(response.headers, {"Content-Encoding", "Content-Length"});
  return Ok;
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& capture = *static_cast<Capture*>(user);
  const std::size_t length = size * count;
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
  return length;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Capture*>(user)->response.body.append(data, size * count);
  return size * count;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(const HttpSettings& settings)
      : settings_(settings), easy_((initCurlOnce(), curl_easy_init())) {
    trust_ = loadTrustAnchors(settings_, easy_.get());
  }

  Result<HttpResponse, HttpError> send(const HttpRequest& request) override {
    const std::lock_guard lock(mutex_);  // one easy handle: one exchange at a time
    const auto deadline = Clock::now() + settings_.timeout;
    HttpRequest hop = request;
    auto parsed = parseUrl(hop.url);
    if (!parsed) return HttpError{HttpError::Kind::kBuild, parsed.error().text};
    for (int redirects = 0;; ++redirects) {
      if (parsed->scheme != "http" && parsed->scheme != "https") {
        return transportError(hop.method, hop.url,
                              "unsupported protocol scheme " + quoted(parsed->scheme));
      }
      const auto budget = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      if (budget.count() <= 0) {
        return transportError(hop.method, hop.url,
                              "time limit of " + std::to_string(settings_.timeout.count()) +
                                  " ms reached while following redirects");
      }
      auto reply = perform(hop, request.closeConnection, budget, false);
      if (!reply && reply.error().kind == HttpError::Kind::kStale) {
        reply = perform(hop, request.closeConnection, budget, true);
      }
      if (!reply) return std::move(reply).error();
      const long status = reply->response.status;
      if (!isRedirect(status) || reply->location.empty()) return std::move(reply->response);
      if (redirects >= settings_.maxRedirects) {
        return transportError(hop.method, reply->location,
                              "stopped after " + std::to_string(redirects) + " redirects");
      }
      auto target = parseUrl(reply->location);
      if (!target) return transportError(hop.method, reply->location, target.error().text);
      hop = followRedirect(hop, status, reply->location, parsed->origin == target->origin);
      parsed = std::move(target);
    }
  }

 private:
  struct HopReply {
    HttpResponse response;
    std::string location;  // absolute; empty when the reply does not redirect
  };

  Result<HopReply, HttpError> perform(const HttpRequest& hop, bool closeConnection,
                                      milliseconds budget, bool freshConnection) {
    if (!easy_) return transportError(hop.method, hop.url, "curl_easy_init failed");
    if (!trust_.problem.empty()) return transportError(hop.method, hop.url, trust_.problem);
    CURL* easy = easy_.get();
    curl_easy_reset(easy);  // keeps the live connections, drops every option of the last call
    char errorText[CURL_ERROR_SIZE] = "";
    Capture capture;
    capture.idleSocket = idleSocket_;
    capture.replayable = hop.method == "GET" || hop.method == "HEAD";
    capture.idleLocalPort = idleLocalPort_;
    idleLocalPort_ = 0;
    idleSocket_ = CURL_SOCKET_BAD;
    HeaderLines lines;
    CURLcode setup = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (setup == CURLE_OK) setup = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_URL, hop.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(budget.count()));
    set(CURLOPT_PROXY, "");  // and so no proxy from the environment either
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, nullptr);  // the shared store below is the only source of trust
    set(CURLOPT_CAPATH, nullptr);
    set(CURLOPT_SSL_CTX_FUNCTION, onNewTlsContext);
    set(CURLOPT_SSL_CTX_DATA, trust_.store.get());
    set(CURLOPT_MAXCONNECTS, 1L);  // a new connection retires the kept one, which may be dead
    if (closeConnection) set(CURLOPT_FORBID_REUSE, 1L);
    if (closeConnection || freshConnection) set(CURLOPT_FRESH_CONNECT, 1L);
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
    if (!buildHeaderLines(hop, closeConnection, lines)) {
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

    const CURLcode performed = curl_easy_perform(easy);
    if (performed == CURLE_ABORTED_BY_CALLBACK && capture.staleConnection) {
      return HttpError{HttpError::Kind::kStale, "the kept connection was closed"};
    }
    if (performed == CURLE_ABORTED_BY_CALLBACK && capture.attempts > 1) {
      return transportError(hop.method, hop.url,
                            "the server closed the connection without replying; the request "
                            "is not sent again");
    }
    if (performed != CURLE_OK) {
      std::string cause = describe("curl_easy_perform", performed, errorText);
      if (capture.finalReplyStarted) return HttpError{HttpError::Kind::kReadBody, cause};
      return transportError(hop.method, hop.url, cause);
    }
    long localPort = 0;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (!closeConnection && curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) == CURLE_OK &&
        curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK) {
      idleLocalPort_ = static_cast<int>(localPort);
      idleSocket_ = socket;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    capture.response.status = static_cast<int>(status);
    if (!hasHeader(hop.headers, "Accept-Encoding")) {
      if (auto decoded = decodeBody(capture.response); !decoded) {
        return HttpError{HttpError::Kind::kReadBody, decoded.error().text};
      }
    }
    HopReply reply{std::move(capture.response), {}};
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      reply.location = location;
    }
    return reply;
  }

  // The caller's headers, and entries that remove what libcurl would add on its own.
  static bool buildHeaderLines(const HttpRequest& hop, bool closeConnection, HeaderLines& lines) {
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
    if (closeConnection && !hasHeader(given, "Connection")) {
      ok = ok && lines.append("Connection: close");
    }
    return ok;
  }

  HttpSettings settings_;
  EasyHandle easy_;
  TrustAnchors trust_;
  // The connection libcurl keeps for the next exchange, if any.
  int idleLocalPort_ = 0;
  curl_socket_t idleSocket_ = CURL_SOCKET_BAD;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<HttpTransport> HttpTransport::Create(const HttpSettings& settings) {
  return std::make_unique<CurlTransport>(settings);
}

}  // namespace hn
