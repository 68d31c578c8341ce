// The WinHTTP transport: one request per call. WinHTTP only knows per-phase timeouts, so this
// file keeps the whole-exchange deadline itself. WinHTTP pools the connections of a session and
// gives no way to look at a pooled one before it is used, so a request that may not ride a kept
// connection gets a session, and so a connection, of its own.
//
// TLS is Schannel's: WINHTTP_OPTION_SECURE_PROTOCOLS limits it to TLS 1.2 and 1.3 (1.2 alone on
// systems that predate 1.3); the cipher suites and their order are the system's policy, which
// WinHTTP gives no way to narrow per process; the chain and the name are checked by the system's
// SSL policy, which falls back on the subject's common name when a certificate has no subject
// alternative name. Schannel keeps its client session cache for the whole process, by server
// name (ten hours by default), so a connection of any session to the same host may resume an
// earlier TLS session; Wine's Schannel resumes none. WinHTTP reads no environment variable that
// writes or weakens TLS.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/wide_text.h"
#include "http/certificate_failure_win.h"
#include "http/http_client.h"
#include "http/reply_framing.h"
#include "http/transport.h"

namespace hn {
namespace {

using SteadyClock = std::chrono::steady_clock;

// WINHTTP_OPTION_IPV6_FAST_FALLBACK, which the mingw headers do not name yet.
constexpr DWORD kIpv6FastFallback = 140;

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

WireFailure failed(FailureCause cause, std::string detail = {}) {
  return WireFailure{WireFailure::Kind::kFailed, cause, std::move(detail)};
}

// What WinHTTP tells of one request while it runs: the addresses it tried to connect to,
// whether it opened a connection for it, whether the request went out, and what it found wrong
// with the server's certificate.
struct RequestEvents {
  std::vector<std::wstring> addressesTried;  // in order, as WinHTTP names them
  std::wstring connectedTo;                  // the address of a new connection
  bool connected = false;         // a new connection was made; otherwise a pooled one carried it
  int sends = 0;                  // times the request began to go out
  bool sent = false;              // the request went out whole
  DWORD certificateProblems = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a secure failure
};

void CALLBACK onRequestEvent(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                             DWORD infoLength) {
  // WinHTTP hands back the context as the integer it was given.
  auto* events = reinterpret_cast<RequestEvents*>(context);  // NOLINT(performance-no-int-to-ptr)
  if (!events) return;
  // The address comes as a string of UTF-16 units, its length in bytes or in units.
  const auto address = [&] {
    return info ? std::wstring(static_cast<const wchar_t*>(info)) : std::wstring();
  };
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      events->addressesTried.push_back(address());
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      events->connected = true;
      events->connectedTo = address();
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      ++events->sends;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      events->sent = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && infoLength >= sizeof(DWORD))
        events->certificateProblems |= *static_cast<DWORD*>(info);
      break;
    default:
      break;
  }
}

// The cause of WinHTTP error `code` on `request` (null once it is gone) to `host`. A failure of
// the server's certificate is told by the certificate itself where WinHTTP kept it, else by
// WinHTTP's flags and code.
WireFailure winHttpFailure(DWORD code, const RequestEvents& events, HINTERNET request,
                           const std::wstring& host, INTERNET_PORT port,
                           SteadyClock::time_point deadline) {
  const bool secure =
      code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
      code == ERROR_WINHTTP_SECURE_INVALID_CA || code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
      code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID || code == ERROR_WINHTTP_SECURE_CERT_REVOKED ||
      code == ERROR_WINHTTP_SECURE_INVALID_CERT;
  if (secure && request) {
    if (auto found = certificateFailureOf(request, host)) return std::move(*found);
  }
  if (secure) {
    if (const auto cause = causeOfSecureFailureFlags(events.certificateProblems)) {
      return failed(*cause);
    }
    // Neither the certificate nor the flags: the certificate is fetched on its own.
    if (auto found = probeCertificateFailure(host, port, deadline)) return std::move(*found);
  }
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return failed(FailureCause::kTlsHandshake);
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return failed(FailureCause::kCertificateRevoked);
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return failed(FailureCause::kUntrustedCertificate);
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return failed(FailureCause::kCertificateMismatch);
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return failed(FailureCause::kCertificateExpired);
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return failed(FailureCause::kCertificateRejected, "invalid certificate");
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return failed(FailureCause::kConnectionRefused);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return failed(FailureCause::kHostNotFound);
    case ERROR_WINHTTP_TIMEOUT:
      return failed(FailureCause::kTimedOut);
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return failed(FailureCause::kConnectionReset);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return failed(FailureCause::kClosedWithoutReply);
    case ERROR_NOT_ENOUGH_MEMORY:
      return failed(FailureCause::kOther, "out of memory");
    default:
      return failed(FailureCause::kOther, "WinHTTP error " + std::to_string(code));
  }
}

// Where a request goes, from the one URL parser.
struct Endpoint {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring target;  // path and query, never empty
};

Endpoint endpointOf(const Url& url) {
  Endpoint endpoint;
  endpoint.secure = equalsIgnoringCase(url.scheme, "https");
  endpoint.host = wideFromUtf8(url.hostname());
  const std::string_view port = url.port();
  endpoint.port = static_cast<INTERNET_PORT>(port.empty() ? (endpoint.secure ? 443 : 80)
                                                          : std::stoi(std::string(port)));
  std::string target = url.path.empty() ? "/" : url.path;
  if (!url.rawQuery.empty()) target += "?" + url.rawQuery;
  endpoint.target = wideFromUtf8(target);
  return endpoint;
}

// Time left of the whole exchange, for WinHTTP's per-phase timeouts (which take 0 as infinite).
int remainingMs(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT32_MAX));
}

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

bool limitPhases(HINTERNET request, SteadyClock::time_point deadline) {
  const int left = std::max(remainingMs(deadline), 1);
  return WinHttpSetTimeouts(request, left, left, left, left) &&
         setDword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left));
}

std::optional<std::wstring> rawHead(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// A session never uses a proxy, follows no redirect by itself and speaks TLS 1.2 or later.
InternetHandle openSession() {
  InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return session;
  setDword(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  // WinHTTP tries a host's addresses one after another under one connect time limit; where the
  // system can (Windows 10 version 2004 on), an IPv6 address is raced with an IPv4 one instead.
  // Older systems refuse the option, and keep trying in turn.
  setDword(session.get(), kIpv6FastFallback, TRUE);
  // TLS 1.3 is refused by systems that predate it; TLS 1.2 alone is then the floor.
  if (!setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
      !setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return InternetHandle();
  }
  return session;
}

// "127.0.0.1:443", "[::1]:443".
std::string addressText(const std::wstring& address, INTERNET_PORT port) {
  const std::string text = utf8FromWide(address);
  const bool v6 = text.find(':') != std::string::npos;
  return (v6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

// Passes what WinHTTP told of a request on to the client, however the exchange ends.
class TellOnReturn {
 public:
  TellOnReturn(const RequestEvents& seen, WireEvents& told, INTERNET_PORT port)
      : seen_(seen), told_(told), port_(port) {}
  ~TellOnReturn() {
    const RequestEvents& seen = seen_;
    WireEvents& told = told_;
    const INTERNET_PORT port = port_;
    told.requestSent = seen.sent;
    if (seen.connected) told.peer = addressText(seen.connectedTo, port);
    for (const std::wstring& address : seen.addressesTried) {
      const bool won = seen.connected && address == seen.connectedTo;
      // WinHTTP says which address it connected to, not why the others failed.
      told.addressesTried.push_back(
          {addressText(address, port), won ? "connected" : "not connected"});
    }
  }
  TellOnReturn(const TellOnReturn&) = delete;
  TellOnReturn& operator=(const TellOnReturn&) = delete;

 private:
  const RequestEvents& seen_;
  WireEvents& told_;
  INTERNET_PORT port_;
};

// The handles of one request; a request that must not ride a pooled connection has a session
// of its own, since WinHTTP would otherwise send it on a kept connection of the shared one.
struct Exchange {
  RequestEvents events;  // written by WinHTTP's callback while the request runs
  InternetHandle session;
  InternetHandle connect;
  InternetHandle request;  // declared last: closed first
};

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(const HttpSettings&) {}

  // WinHTTP decodes gzip where the system can (from Windows 8.1; not in Wine).
  GzipDecoding gzipDecoding() override {
    std::lock_guard lock(mutex_);
    if (!gzip_) {
      InternetHandle session = openSession();
      gzip_ = session && setDword(session.get(), WINHTTP_OPTION_DECOMPRESSION,
                                  WINHTTP_DECOMPRESSION_FLAG_GZIP)
                  ? GzipDecoding::kByTransport
                  : GzipDecoding::kNone;
    }
    return *gzip_;
  }

  Status<WireFailure> exchange(const WireRequest& wire, ReplySink& sink) override {
    auto exchange = std::make_unique<Exchange>();  // stays put: WinHTTP's callback points at it
    const Endpoint endpoint = endpointOf(*wire.url);
    const TellOnReturn tell{exchange->events, *wire.events, endpoint.port};
    if (auto opened = open(wire, endpoint, *exchange); !opened) {
      const DWORD code = opened.error();
      if (code == ERROR_WINHTTP_TIMEOUT || remainingMs(wire.deadline) == 0) {
        return failed(FailureCause::kTimedOut);
      }
      // A pooled connection that the server closed while it idled.
      const RequestEvents& events = exchange->events;
      if (wire.reuseConnection && !events.connected && events.sends == 1 &&
          (code == ERROR_WINHTTP_CONNECTION_ERROR ||
           code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE)) {
        return WireFailure{
            WireFailure::Kind::kKeptConnectionLost, FailureCause::kClosedWithoutReply, {}};
      }
      return winHttpFailure(code, events, exchange->request.get(), endpoint.host, endpoint.port,
                            wire.deadline);
    }
    HINTERNET request = exchange->request.get();
    ReceivedHead head;
    if (!passHead(request, sink, head)) return stoppedByReader();
    // WinHTTP delimits the body itself; the client's framing decision still says which replies
    // are refused, and how long a body must be.
    auto framing = decideFraming(head.headers, head.status, head.http10, wire.method == "HEAD");
    if (!framing) return std::move(framing).error();
    std::optional<std::size_t> length;
    if (framing->kind == BodyFraming::Kind::kLength) {
      if (!sink.bodyLength(framing->length)) return stoppedByReader();
      // A body that WinHTTP decompressed is longer than the compressed bytes counted.
      if (!(wire.acceptGzip && hasHeader(head.headers, "Content-Encoding"))) {
        length = framing->length;
      }
    }
    return readBody(request, wire.deadline, sink, length);
  }

 private:
  // The shared session's connection handle for `endpoint`, kept so that WinHTTP can reuse its
  // pooled sockets.
  HINTERNET sharedConnection(const Endpoint& endpoint) {
    std::lock_guard lock(mutex_);
    if (!session_) session_ = openSession();
    if (!session_) return nullptr;
    const auto key = std::make_pair(endpoint.host, endpoint.port);
    auto found = connections_.find(key);
    if (found == connections_.end()) {
      InternetHandle connect(
          WinHttpConnect(session_.get(), endpoint.host.c_str(), endpoint.port, 0));
      if (!connect) return nullptr;
      found = connections_.emplace(key, std::move(connect)).first;
    }
    return found->second.get();
  }

  // Sends the request and waits for its reply head; the WinHTTP error when that fails.
  Status<DWORD> open(const WireRequest& wire, const Endpoint& endpoint, Exchange& exchange) {
    HINTERNET connect = nullptr;
    if (wire.reuseConnection) {
      connect = sharedConnection(endpoint);
    } else {
      exchange.session = openSession();
      if (exchange.session) {
        exchange.connect = InternetHandle(
            WinHttpConnect(exchange.session.get(), endpoint.host.c_str(), endpoint.port, 0));
      }
      connect = exchange.connect.get();
    }
    if (!connect) return GetLastError();
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (endpoint.secure ? WINHTTP_FLAG_SECURE : 0);
    exchange.request = InternetHandle(
        WinHttpOpenRequest(connect, widenBytes(wire.method).c_str(), endpoint.target.c_str(),
                           nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!exchange.request) return GetLastError();
    HINTERNET request = exchange.request.get();
    WinHttpSetStatusCallback(request, onRequestEvent,
                             WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                 WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             0);
    const DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                           (wire.keepConnection ? 0 : WINHTTP_DISABLE_KEEP_ALIVE);
    if (!setDword(request, WINHTTP_OPTION_DISABLE_FEATURE, disabled)) return GetLastError();
    if (wire.acceptGzip) {
      setDword(request, WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_GZIP);
    }
    if (!addHeaders(request, wire)) return GetLastError();
    if (remainingMs(wire.deadline) == 0) return DWORD{ERROR_WINHTTP_TIMEOUT};
    if (!limitPhases(request, wire.deadline)) return GetLastError();
    const std::string* body = wire.body && !wire.body->empty() ? wire.body : nullptr;
    const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                            length, length, reinterpret_cast<DWORD_PTR>(&exchange.events))) {
      return GetLastError();
    }
    if (remainingMs(wire.deadline) == 0) return DWORD{ERROR_WINHTTP_TIMEOUT};
    if (!limitPhases(request, wire.deadline)) return GetLastError();
    if (!WinHttpReceiveResponse(request, nullptr)) return GetLastError();
    return Ok;
  }

  // The client's header lines; an empty body is announced, as WinHTTP would not.
  static bool addHeaders(HINTERNET request, const WireRequest& wire) {
    HeaderList headers = *wire.headers;
    if (wire.body && wire.body->empty()) headers.emplace_back("Content-Length", "0");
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

  // What the final reply's head says, for the framing decision.
  struct ReceivedHead {
    int status = 0;
    bool http10 = false;
    HeaderList headers;
  };

  // The status line and header lines of the final reply, then the empty line that ends them.
  static bool passHead(HINTERNET request, ReplySink& sink, ReceivedHead& head) {
    const auto raw = rawHead(request);
    if (!raw) return sink.headLine("");
    const std::string text = narrowBytes(*raw);
    bool statusLine = true;
    for (std::string_view rest = text; !rest.empty();) {
      const auto end = std::min(rest.find("\r\n"), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 2, rest.size()));
      if (line.empty()) continue;
      if (!sink.headLine(line)) return false;
      if (statusLine) {
        head.http10 = line.starts_with("HTTP/1.0");
        if (line.size() >= 12) head.status = std::atoi(std::string(line.substr(9, 3)).c_str());
        statusLine = false;
      } else {
        addHeaderLine(head.headers, line);
      }
    }
    return sink.headLine("");
  }

  static WireFailure stoppedByReader() {
    return WireFailure{WireFailure::Kind::kStoppedByReader, FailureCause::kOther, {}};
  }

  // Reads the body; one of `length` bytes, when given, must come whole: WinHTTP takes a
  // connection closed before the end for a normal end.
  static Status<WireFailure> readBody(HINTERNET request, SteadyClock::time_point deadline,
                                      ReplySink& sink, std::optional<std::size_t> length) {
    char buffer[64 * 1024];
    std::size_t received = 0;
    const auto cut = [&] {
      return failed(FailureCause::kBodyCut, length ? receivedOf(received, *length) : "");
    };
    for (;;) {
      if (remainingMs(deadline) == 0) return failed(FailureCause::kTimedOut);
      const int left = std::max(remainingMs(deadline), 1);
      if (!WinHttpSetTimeouts(request, left, left, left, left)) {
        return winHttpFailure(GetLastError(), {}, nullptr, {}, 0, deadline);
      }
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer, sizeof buffer, &read)) {
        const DWORD code = GetLastError();
        if (code == ERROR_WINHTTP_TIMEOUT) return failed(FailureCause::kTimedOut);
        return cut();
      }
      if (read == 0) return length && received < *length ? Status<WireFailure>(cut()) : Ok;
      received += read;
      if (!sink.bodyBytes(std::string_view(buffer, read))) return stoppedByReader();
    }
  }

  std::mutex mutex_;
  std::optional<GzipDecoding> gzip_;
  InternetHandle session_;
  std::map<std::pair<std::wstring, INTERNET_PORT>, InternetHandle>
      connections_;  // after session_: closed first
};

}  // namespace

std::unique_ptr<HttpTransport> HttpTransport::Create(const HttpSettings& settings) {
  return std::make_unique<WinHttpTransport>(settings);
}

}  // namespace hn
