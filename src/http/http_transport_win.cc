// The WinHTTP transport: one hop of an exchange per call. WinHTTP only knows per-phase timeouts,
// so this file keeps the whole-exchange deadline itself. WinHTTP pools the connections of a
// session and gives no way to look at a pooled one before it is used, so a request that must
// not be sent twice never rides one: it gets a session, and so a connection, of its own.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "base/wide_text.h"
#include "http/http_client.h"
#include "http/transport.h"
#include "http/transport_rules.h"

namespace hn {
namespace {

using SteadyClock = std::chrono::steady_clock;

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  InternetHandle(InternetHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      if (handle_) WinHttpCloseHandle(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_ = nullptr;
};

// Header bytes map one to one onto UTF-16 units, so that what goes out is what the caller gave.
std::wstring widenBytes(std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (const char byte : bytes) wide += static_cast<wchar_t>(static_cast<unsigned char>(byte));
  return wide;
}

std::string narrowBytes(std::wstring_view wide) {
  std::string bytes;
  bytes.reserve(wide.size());
  for (const wchar_t unit : wide) bytes += static_cast<char>(unit <= 0xFF ? unit : '?');
  return bytes;
}

std::string describeWinHttpError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "host name not resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS handshake or certificate verification failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "certificate signed by an untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "certificate expired or not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "certificate does not name the host";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "invalid certificate";
    default:
      return {};
  }
}

// "WinHttpSendRequest failed: 12029 (cannot connect)".
std::string callFailed(std::string_view call, DWORD code) {
  std::string cause = std::string(call) + " failed: " + std::to_string(code);
  const std::string description = describeWinHttpError(code);
  if (!description.empty()) cause += " (" + description + ")";
  return cause;
}

std::string callFailed(std::string_view call) {
  return callFailed(call, GetLastError());
}

struct ParsedUrl {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring target;  // path and query, never empty
};

// Absolute http or https URLs only; the fragment is dropped.
Result<ParsedUrl, std::string> parseUrl(std::string_view url) {
  const std::wstring wide = wideFromUtf8(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return callFailed("WinHttpCrackUrl");
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::string("not an http or https URL");
  }
  ParsedUrl parsed;
  parsed.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  parsed.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  parsed.port = parts.nPort;
  parsed.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  if (const auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
  parsed.target += extra;
  if (parsed.target.empty() || parsed.target[0] != L'/') parsed.target.insert(0, L"/");
  if (parsed.host.empty()) return std::string("no host in the URL");
  return parsed;
}

// Time left of the whole exchange, for WinHTTP's per-phase timeouts (which take 0 as infinite).
class Deadline {
 public:
  Deadline(std::chrono::milliseconds limit, SteadyClock::time_point end)
      : limit_(limit), end_(end) {}
  bool passed() const { return remainingMs() <= 0; }
  int remainingMs() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
  }
  std::string exceeded() const { return timeLimitRanOut(limit_); }

 private:
  std::chrono::milliseconds limit_;
  SteadyClock::time_point end_;
};

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

bool limitPhases(HINTERNET request, const Deadline& deadline) {
  const int left = std::max(deadline.remainingMs(), 1);
  return WinHttpSetTimeouts(request, left, left, left, left) &&
         setDword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left));
}

std::optional<std::wstring> queryText(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The header lines after the status line, in received order.
HeaderList parseRawHeaders(std::string_view raw) {
  HeaderList headers;
  bool statusLine = true;
  while (!raw.empty()) {
    const auto end = std::min(raw.find("\r\n"), raw.size());
    const std::string_view line = raw.substr(0, end);
    raw.remove_prefix(std::min(end + 2, raw.size()));
    if (std::exchange(statusLine, false) || line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace_back(line.substr(0, colon), value);
  }
  return headers;
}

// A session never uses a proxy, follows no redirect by itself and speaks TLS 1.2 or later.
Result<InternetHandle, std::string> openSession() {
  InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return callFailed("WinHttpOpen");
  if (!setDword(session.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) {
    return callFailed("WinHttpSetOption");
  }
  // TLS 1.3 is refused by systems that predate it; TLS 1.2 alone is then the floor.
  if (!setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
      !setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return callFailed("WinHttpSetOption");
  }
  return session;
}

// What WinHTTP tells of one request while it runs: whether it opened a connection for it, and
// what it found wrong with the server's certificate.
struct RequestEvents {
  bool connected = false;         // a new connection was made; otherwise a pooled one carried it
  int sends = 0;                  // times the request went out
  DWORD certificateProblems = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a secure failure
};

void CALLBACK onRequestEvent(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                             DWORD infoLength) {
  // WinHTTP hands back the context as the integer it was given.
  auto* events = reinterpret_cast<RequestEvents*>(context);  // NOLINT(performance-no-int-to-ptr)
  if (!events) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      events->connected = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      ++events->sends;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && infoLength >= sizeof(DWORD))
        events->certificateProblems |= *static_cast<DWORD*>(info);
      break;
    default:
      break;
  }
}

// What a failed call suggests checking.
TransportHint hintFor(DWORD code, const RequestEvents& events) {
  const DWORD problems = events.certificateProblems;
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
      if (problems & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        return TransportHint::kUntrustedCertificate;
      }
      if (problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        return TransportHint::kCertificateMismatch;
      }
      if (problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return TransportHint::kCertificateExpired;
      }
      return TransportHint::kNone;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return TransportHint::kUntrustedCertificate;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return TransportHint::kCertificateMismatch;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return TransportHint::kCertificateExpired;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return TransportHint::kConnectionRefused;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return TransportHint::kHostNotResolved;
    case ERROR_WINHTTP_TIMEOUT:
      return TransportHint::kTimedOut;
    default:
      return TransportHint::kNone;
  }
}

// Why a request got no reply head.
struct Failure {
  std::string cause;
  DWORD code = 0;  // the WinHTTP error, 0 when the failure is this file's own
};

// The handles of one request; a request that must not ride a pooled connection has a session
// of its own, since WinHTTP would otherwise send it on a kept connection of the shared one.
struct Exchange {
  RequestEvents events;        // written by WinHTTP's callback while the request runs
  bool decompressing = false;  // WinHTTP took the gzip offer over, and decodes what comes
  InternetHandle session;
  InternetHandle connect;
  InternetHandle request;  // declared last: closed first
};

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(const HttpSettings& settings) : settings_(settings) {}

  Result<HttpResponse, HttpError> send(const HttpHop& hop, int& status) override {
    const Deadline deadline(settings_.timeout, hop.deadline);
    auto url = parseUrl(hop.url);
    if (!url) {
      return HttpError{HttpError::Kind::kBuild,
                       "parse " + quoted(redactedUrl(hop.url)) + ": " + url.error()};
    }
    // WinHTTP gives no look at a pooled connection before it uses one: a request that must
    // not be sent twice never rides one.
    const bool ownSession = hop.closeConnection || !isReplayable(hop.method);
    auto reply = exchangeOnce(hop, *url, deadline, ownSession, status);
    // A safe request that went onto a pooled connection the server had closed meanwhile failed
    // before any reply; it goes out once more, on a new connection.
    if (!reply && reply.error().kind == HttpError::Kind::kStale) {
      reply = exchangeOnce(hop, *url, deadline, true, status);
    }
    return reply;
  }

 private:
  Result<HttpResponse, HttpError> exchangeOnce(const HttpHop& hop, const ParsedUrl& url,
                                               const Deadline& deadline, bool ownSession,
                                               int& status) {
    auto exchange = std::make_unique<Exchange>();  // stays put: WinHTTP's callback points at it
    if (auto opened = open(hop, url, deadline, ownSession, *exchange); !opened) {
      const Failure& failure = opened.error();
      if (!ownSession && !exchange->events.connected && exchange->events.sends == 1 &&
          isKeptConnectionGone(failure.code)) {
        return HttpError{HttpError::Kind::kStale, failure.cause};
      }
      return transportError(hop.method, hop.url, failure.cause,
                            hintFor(failure.code, exchange->events));
    }
    auto head = readHead(exchange->request.get());
    if (!head) return transportError(hop.method, hop.url, head.error());
    HttpResponse response = std::move(*head);
    status = response.status;
    if (isRedirect(response.status) && !response.header("Location").empty()) {
      return response;  // its body is of no use
    }
    if (auto body = readBody(*exchange, hop.method, response, deadline); !body) {
      return HttpError{HttpError::Kind::kReadBody, body.error()};
    }
    // A peer may compress although nothing was offered; its bytes are no plain body.
    if (!exchange->decompressing && isGzip(response.headers) && !response.body.empty()) {
      return HttpError{HttpError::Kind::kReadBody,
                       "gzip: the reply is compressed, and WinHTTP here cannot decompress it"};
    }
    // The headers still describe the compressed bytes; callers see the plain body alone.
    if (exchange->decompressing && isGzip(response.headers)) {
      removeHeaders(response.headers, {"Content-Encoding", "Content-Length"});
    }
    return response;
  }

  // The errors of a pooled connection that the server closed while it idled.
  static bool isKeptConnectionGone(DWORD code) {
    return code == ERROR_WINHTTP_CONNECTION_ERROR || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }

  // The shared session, opened by the first request that rides it.
  Result<HINTERNET, std::string> sharedSession() {
    if (!session_) {
      auto session = openSession();
      if (!session) return session.error();
      session_ = std::move(*session);
    }
    return session_.get();
  }

  // The connection handle of host:port, kept so that WinHTTP can reuse its pooled sockets.
  Result<HINTERNET, std::string> connection(const ParsedUrl& url) {
    std::lock_guard lock(mutex_);
    auto session = sharedSession();
    if (!session) return session.error();
    const auto key = std::make_pair(url.host, url.port);
    auto found = connections_.find(key);
    if (found == connections_.end()) {
      InternetHandle connect(WinHttpConnect(*session, url.host.c_str(), url.port, 0));
      if (!connect) return callFailed("WinHttpConnect");
      found = connections_.emplace(key, std::move(connect)).first;
    }
    return found->second.get();
  }

  // Sends one hop and waits for its reply head.
  Status<Failure> open(const HttpHop& hop, const ParsedUrl& url, const Deadline& deadline,
                       bool ownSession, Exchange& exchange) {
    const auto failed = [](std::string_view call) {
      const DWORD code = GetLastError();
      return Failure{callFailed(call, code), code};
    };
    HINTERNET connect = nullptr;
    if (ownSession) {
      auto session = openSession();
      if (!session) return Failure{session.error()};
      exchange.session = std::move(*session);
      exchange.connect =
          InternetHandle(WinHttpConnect(exchange.session.get(), url.host.c_str(), url.port, 0));
      if (!exchange.connect) return failed("WinHttpConnect");
      connect = exchange.connect.get();
    } else {
      auto shared = connection(url);
      if (!shared) return Failure{shared.error()};
      connect = *shared;
    }
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (url.secure ? WINHTTP_FLAG_SECURE : 0);
    exchange.request = InternetHandle(
        WinHttpOpenRequest(connect, widenBytes(hop.method).c_str(), url.target.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!exchange.request) return failed("WinHttpOpenRequest");
    HINTERNET request = exchange.request.get();
    WinHttpSetStatusCallback(request, onRequestEvent,
                             WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                 WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             0);

    const DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                           (hop.closeConnection ? WINHTTP_DISABLE_KEEP_ALIVE : 0);
    if (!setDword(request, WINHTTP_OPTION_DISABLE_FEATURE, disabled)) {
      return failed("WinHttpSetOption");
    }
    // Where WinHTTP cannot decompress (before Windows 8.1, and in Wine), gzip is not offered.
    exchange.decompressing =
        setDword(request, WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_GZIP);

    if (!addHeaders(request, hop)) return failed("WinHttpAddRequestHeaders");

    if (deadline.passed()) return Failure{deadline.exceeded(), ERROR_WINHTTP_TIMEOUT};
    if (!limitPhases(request, deadline)) return failed("WinHttpSetTimeouts");
    const std::string* body = hop.body && !hop.body->empty() ? hop.body : nullptr;
    const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                            length, length, reinterpret_cast<DWORD_PTR>(&exchange.events))) {
      return timedOutOr(deadline, "WinHttpSendRequest");
    }
    if (deadline.passed()) return Failure{deadline.exceeded(), ERROR_WINHTTP_TIMEOUT};
    if (!limitPhases(request, deadline)) return failed("WinHttpSetTimeouts");
    if (!WinHttpReceiveResponse(request, nullptr)) {
      return timedOutOr(deadline, "WinHttpReceiveResponse");
    }
    return Ok;
  }

  // The caller's headers; an empty User-Agent means none at all, as no default one is sent.
  static bool addHeaders(HINTERNET request, const HttpHop& hop) {
    HeaderList headers;
    bool connectionGiven = false;
    for (const auto& [name, value] : hop.headers) {
      connectionGiven = connectionGiven || equalsIgnoringCase(name, "Connection");
      if (!(value.empty() && equalsIgnoringCase(name, "User-Agent")))
        headers.emplace_back(name, value);
    }
    if (hop.closeConnection && !connectionGiven) headers.emplace_back("Connection", "close");
    if (hop.body && hop.body->empty()) headers.emplace_back("Content-Length", "0");
    for (const auto& [name, value] : headers) {
      const std::wstring line = widenBytes(name) + L": " + widenBytes(value);
      // REPLACE would remove a header given with an empty value instead of sending it.
      const DWORD mode = value.empty() ? WINHTTP_ADDREQ_FLAG_ADD
                                       : WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE;
      if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()), mode)) {
        return false;
      }
    }
    return true;
  }

  static Failure timedOutOr(const Deadline& deadline, std::string_view call) {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT && deadline.passed())
      return Failure{deadline.exceeded(), code};
    return Failure{callFailed(call, code), code};
  }

  static Result<HttpResponse, std::string> readHead(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return callFailed("WinHttpQueryHeaders");
    }
    HttpResponse response;
    response.status = static_cast<int>(status);
    response.statusText = std::to_string(status);
    if (const auto reason = queryText(request, WINHTTP_QUERY_STATUS_TEXT)) {
      response.statusText += " " + narrowBytes(*reason);
    }
    if (const auto raw = queryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF)) {
      response.headers = parseRawHeaders(narrowBytes(*raw));
    }
    return response;
  }

  Status<std::string> readBody(const Exchange& exchange, std::string_view method,
                               HttpResponse& response, const Deadline& deadline) const {
    HINTERNET request = exchange.request.get();
    ReplyBody body(settings_.maxReplyBody);
    if (!isGzip(response.headers)) {
      if (const auto declared = declaredLength(response); declared && !body.expect(*declared)) {
        return body.error();
      }
    }
    char buffer[64 * 1024];
    for (;;) {
      if (deadline.passed()) return deadline.exceeded();
      const int left = std::max(deadline.remainingMs(), 1);
      if (!WinHttpSetTimeouts(request, left, left, left, left)) {
        return callFailed("WinHttpSetTimeouts");
      }
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer, sizeof buffer, &read)) {
        return timedOutOr(deadline, "WinHttpReadData").cause;
      }
      if (read == 0) break;
      if (!body.append(std::string_view(buffer, read))) return body.error();
    }
    response.body = body.take();
    return checkLength(method, response);
  }

  // The Content-Length of a reply that has a body, when it is a plain number.
  static std::optional<std::uint64_t> declaredLength(const HttpResponse& response) {
    const std::string declared = response.header("Content-Length");
    if (declared.empty() || declared.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : declared) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  }

  // WinHTTP reports a connection closed before Content-Length bytes as a normal end.
  static Status<std::string> checkLength(std::string_view method, const HttpResponse& response) {
    const bool bodyless = method == "HEAD" || response.status < 200 || response.status == 204 ||
                          response.status == 304;
    if (bodyless || !response.header("Content-Encoding").empty()) return Ok;
    const auto expected = declaredLength(response);
    if (!expected || response.body.size() >= *expected) return Ok;
    return "unexpected EOF: " + std::to_string(response.body.size()) + " of " +
           std::to_string(*expected) + " bytes";
  }

  HttpSettings settings_;
  std::mutex mutex_;
  InternetHandle session_;
  std::map<std::pair<std::wstring, INTERNET_PORT>, InternetHandle>
      connections_;  // after session_: closed first
};

}  // namespace

std::unique_ptr<HttpTransport> HttpTransport::Create(const HttpSettings& settings) {
  return std::make_unique<WinHttpTransport>(settings);
}

}  // namespace hn
