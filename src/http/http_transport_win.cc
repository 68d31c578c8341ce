// The WinHTTP transport. WinHTTP only knows per-phase timeouts and follows redirects by its own
// rules, so this file keeps the whole-exchange deadline and the redirect loop itself.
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
#include "http/http_client.h"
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

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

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
  const std::wstring wide = widen(url);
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

std::string_view schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return {};
    }
  }
  return url.substr(0, colon);
}

// The scheme of an absolute URL that is neither http nor https.
std::optional<std::string> unsupportedScheme(std::string_view url) {
  const std::string scheme = asciiLower(schemeOf(url));
  if (scheme.empty() || scheme == "http" || scheme == "https" ||
      !url.substr(scheme.size()).starts_with("://")) {
    return std::nullopt;
  }
  return scheme;
}

// Removes "." and ".." segments from an absolute path.
std::string removeDotSegments(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const auto slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      const auto next = path.find('/', path[0] == '/' ? 1 : 0);
      out += path.substr(0, next);
      path = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
  }
  return out;
}

// The absolute form of a Location value relative to `base`, an absolute http(s) URL.
std::string resolveReference(std::string_view base, std::string_view reference) {
  if (const auto hash = reference.find('#'); hash != std::string_view::npos) {
    reference = reference.substr(0, hash);
  }
  if (!schemeOf(reference).empty()) return std::string(reference);
  const std::string_view scheme = schemeOf(base);
  const std::size_t authorityStart = scheme.size() + 3;  // after "scheme://"
  const std::size_t pathStart = std::min(base.find_first_of("/?#", authorityStart), base.size());
  const std::string_view origin = base.substr(0, pathStart);
  std::string_view basePath = base.substr(pathStart);
  basePath = basePath.substr(0, std::min(basePath.find_first_of("?#"), basePath.size()));

  if (reference.starts_with("//")) return std::string(scheme) + ":" + std::string(reference);
  if (reference.starts_with("/")) {
    const auto query = std::min(reference.find('?'), reference.size());
    return std::string(origin) + removeDotSegments(reference.substr(0, query)) +
           std::string(reference.substr(query));
  }
  const std::string path = basePath.empty() ? std::string("/") : std::string(basePath);
  if (reference.empty()) return std::string(origin) + path;
  if (reference.starts_with("?")) return std::string(origin) + path + std::string(reference);
  const auto query = std::min(reference.find('?'), reference.size());
  const std::string merged =
      path.substr(0, path.rfind('/') + 1) + std::string(reference.substr(0, query));
  return std::string(origin) + removeDotSegments(merged) + std::string(reference.substr(query));
}

// Time left of the whole exchange, for WinHTTP's per-phase timeouts (which take 0 as infinite).
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : limit_(limit), end_(SteadyClock::now() + limit) {}
  bool passed() const { return remainingMs() <= 0; }
  int remainingMs() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
  }
  std::string exceeded() const {
    return "the time limit of " + std::to_string(limit_.count()) + " ms ran out";
  }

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

// The handles of one request; a request that closes its connection has a session of its own,
// since WinHTTP would otherwise send it on a kept connection of the shared one.
struct Exchange {
  InternetHandle session;
  InternetHandle connect;
  InternetHandle request;      // declared last: closed first
  bool decompressing = false;  // WinHTTP took the gzip offer over, and decodes what comes
};

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(const HttpSettings& settings) : settings_(settings) {
    auto session = openSession();
    if (session) {
      session_ = std::move(*session);
    } else {
      sessionProblem_ = session.error();
    }
  }

  Result<HttpResponse, HttpError> send(const HttpRequest& request) override {
    const Deadline deadline(settings_.timeout);
    auto url = parseUrl(request.url);
    if (!url && !unsupportedScheme(request.url)) {
      return HttpError{HttpError::Kind::kBuild,
                       "parse " + quoted(redactedUrl(request.url)) + ": " + url.error()};
    }
    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
      const auto fail = [&hop](std::string_view url, std::string cause) {
        return HttpError{HttpError::Kind::kTransport, transportErrorText(hop.method, url, cause)};
      };
      if (auto scheme = unsupportedScheme(hop.url)) {
        return fail(hop.url, "unsupported protocol scheme " + quoted(*scheme));
      }
      if (!url) return fail(hop.url, url.error());
      auto opened = open(hop, *url, deadline);
      if (!opened) return fail(hop.url, opened.error());
      const Exchange exchange = std::move(*opened);
      auto response = readHead(exchange.request.get());
      if (!response) return fail(hop.url, response.error());

      const std::string location = response->header("Location");
      if (!isRedirect(response->status) || location.empty()) {
        if (auto body = readBody(exchange.request.get(), hop.method, *response, deadline); !body) {
          return HttpError{HttpError::Kind::kReadBody, body.error()};
        }
        // A peer may compress although nothing was offered; its bytes are no plain body.
        if (!exchange.decompressing && isGzip(*response) && !response->body.empty()) {
          return HttpError{HttpError::Kind::kReadBody,
                           "gzip: the reply is compressed, and WinHTTP here cannot decompress it"};
        }
        // The headers still describe the compressed bytes; callers see the plain body alone.
        if (exchange.decompressing && isGzip(*response)) {
          removeHeaders(response->headers, {"Content-Encoding", "Content-Length"});
        }
        return std::move(*response);
      }
      std::string target = resolveReference(hop.url, location);
      if (redirects >= settings_.maxRedirects) {
        return fail(target, "stopped after " + std::to_string(redirects) + " redirects");
      }
      auto next = parseUrl(target);
      const bool sameOrigin = next && next->secure == url->secure && next->port == url->port &&
                              equalsIgnoringCase(narrowBytes(next->host), narrowBytes(url->host));
      hop = followRedirect(hop, response->status, std::move(target), sameOrigin);
      url = std::move(next);
    }
  }

 private:
  // The connection handle of host:port, kept so that WinHTTP can reuse its pooled sockets.
  Result<HINTERNET, std::string> connection(const ParsedUrl& url) {
    if (!session_) return sessionProblem_;
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(url.host, url.port);
    auto found = connections_.find(key);
    if (found == connections_.end()) {
      InternetHandle connect(WinHttpConnect(session_.get(), url.host.c_str(), url.port, 0));
      if (!connect) return callFailed("WinHttpConnect");
      found = connections_.emplace(key, std::move(connect)).first;
    }
    return found->second.get();
  }

  // Sends one hop and waits for its reply head.
  Result<Exchange, std::string> open(const HttpRequest& hop, const ParsedUrl& url,
                                     const Deadline& deadline) {
    Exchange exchange;
    HINTERNET connect = nullptr;
    if (hop.closeConnection) {
      auto session = openSession();
      if (!session) return session.error();
      exchange.session = std::move(*session);
      exchange.connect =
          InternetHandle(WinHttpConnect(exchange.session.get(), url.host.c_str(), url.port, 0));
      if (!exchange.connect) return callFailed("WinHttpConnect");
      connect = exchange.connect.get();
    } else {
      auto shared = connection(url);
      if (!shared) return shared.error();
      connect = *shared;
    }
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (url.secure ? WINHTTP_FLAG_SECURE : 0);
    exchange.request = InternetHandle(
        WinHttpOpenRequest(connect, widenBytes(hop.method).c_str(), url.target.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!exchange.request) return callFailed("WinHttpOpenRequest");
    HINTERNET request = exchange.request.get();

    const DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                           (hop.closeConnection ? WINHTTP_DISABLE_KEEP_ALIVE : 0);
    if (!setDword(request, WINHTTP_OPTION_DISABLE_FEATURE, disabled)) {
      return callFailed("WinHttpSetOption");
    }
    // Where WinHTTP cannot decompress (before Windows 8.1, and in Wine), gzip is not offered.
    exchange.decompressing =
        setDword(request, WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_GZIP);

    if (!addHeaders(request, hop)) return callFailed("WinHttpAddRequestHeaders");

    if (deadline.passed()) return deadline.exceeded();
    if (!limitPhases(request, deadline)) return callFailed("WinHttpSetTimeouts");
    const std::string* body = hop.body && !hop.body->empty() ? &*hop.body : nullptr;
    const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                            length, length, 0)) {
      return timedOutOr(deadline, "WinHttpSendRequest");
    }
    if (deadline.passed()) return deadline.exceeded();
    if (!limitPhases(request, deadline)) return callFailed("WinHttpSetTimeouts");
    if (!WinHttpReceiveResponse(request, nullptr)) {
      return timedOutOr(deadline, "WinHttpReceiveResponse");
    }
    return exchange;
  }

  // The caller's headers; an empty User-Agent means none at all, as no default one is sent.
  static bool addHeaders(HINTERNET request, const HttpRequest& hop) {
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

  static std::string timedOutOr(const Deadline& deadline, std::string_view call) {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT && deadline.passed()) return deadline.exceeded();
    return callFailed(call, code);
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

  static Status<std::string> readBody(HINTERNET request, std::string_view method,
                                      HttpResponse& response, const Deadline& deadline) {
    char buffer[64 * 1024];
    for (;;) {
      if (deadline.passed()) return deadline.exceeded();
      const int left = std::max(deadline.remainingMs(), 1);
      if (!WinHttpSetTimeouts(request, left, left, left, left)) {
        return callFailed("WinHttpSetTimeouts");
      }
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer, sizeof buffer, &read)) {
        return timedOutOr(deadline, "WinHttpReadData");
      }
      if (read == 0) break;
      response.body.append(buffer, read);
    }
    return checkLength(method, response);
  }

  // WinHTTP reports a connection closed before Content-Length bytes as a normal end.
  static Status<std::string> checkLength(std::string_view method, const HttpResponse& response) {
    const bool bodyless = method == "HEAD" || response.status < 200 || response.status == 204 ||
                          response.status == 304;
    if (bodyless || !response.header("Content-Encoding").empty()) return Ok;
    const std::string declared = response.header("Content-Length");
    if (declared.empty()) return Ok;
    std::uint64_t expected = 0;
    for (const char c : declared) {
      if (c < '0' || c > '9') return Ok;
      expected = expected * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (response.body.size() >= expected) return Ok;
    return "unexpected EOF: " + std::to_string(response.body.size()) + " of " +
           std::to_string(expected) + " bytes";
  }

  HttpSettings settings_;
  InternetHandle session_;
  std::string sessionProblem_;
  std::mutex mutex_;
  std::map<std::pair<std::wstring, INTERNET_PORT>, InternetHandle> connections_;
};

}  // namespace

std::unique_ptr<HttpTransport> HttpTransport::Create(const HttpSettings& settings) {
  return std::make_unique<WinHttpTransport>(settings);
}

}  // namespace hn
