// WinHTTP may report a refused certificate as a bare secure-channel error, without its
// secure-failure flags and without the certificate (Wine always does). The certificate is then
// fetched by a TLS handshake of its own, through Schannel, that checks nothing and sends no
// byte of HTTP: only the server's certificate is looked at, and the connection is closed.
// clang-format off
#include <winsock2.h>  // before windows.h, which would bring the older winsock.h
#include <windows.h>
// clang-format on
#include <ws2tcpip.h>

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "http/certificate_failure_win.h"

namespace hn {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Owns one socket handle and closes it when it leaves scope. INVALID_SOCKET is a permitted value,
// so a failed connect can be wrapped first and tested afterwards. Copying is deleted because two
// owners would close the same handle twice.
class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

// Waits until `socket` can be read before `deadline`.
bool readable(SOCKET socket, SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  // A deadline that has passed, or is less than a millisecond away, counts as not readable, so
  // select never gets a negative wait.
  if (left.count() <= 0) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval wait{static_cast<long>(left.count() / 1000),
               static_cast<long>(left.count() % 1000) * 1000};
  // Winsock ignores the first argument. A timeout (0) and an error (SOCKET_ERROR) both come out as
  // false.
  return select(0, &set, nullptr, nullptr, &wait) == 1;
}

// send may accept only part of the data, so the loop advances past what went out until nothing is
// left. A size of 0 succeeds without a call.
bool sendAll(SOCKET socket, const char* data, int size) {
  while (size > 0) {
    const int sent = send(socket, data, size, 0);
    if (sent <= 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

SOCKET connectTo(const std::wstring& host, INTERNET_PORT port) {
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(host.c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) {
    return INVALID_SOCKET;
  }
  SOCKET connected = INVALID_SOCKET;
  // Addresses are tried one after another in the resolver's order, and the loop ends at the first
  // that connects. If none does, INVALID_SOCKET is returned.
  for (const ADDRINFOW* entry = found; entry && connected == INVALID_SOCKET;
       entry = entry->ai_next) {
    SOCKET candidate = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (candidate == INVALID_SOCKET) continue;
    if (connect(candidate, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) == 0) {
      connected = candidate;
    } else {
      closesocket(candidate);
    }
  }
  FreeAddrInfoW(found);
  return connected;
}

// The certificate the server at `host`:`port` presents, after a handshake that checks nothing;
// null when none came before `deadline`.
PCCERT_CONTEXT serverCertificate(const std::wstring& host, INTERNET_PORT port,
                                 SteadyClock::time_point deadline) {
  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return nullptr;
  // Declared before the socket so that it is destroyed after it: closesocket must run while
  // Winsock is still started.
  struct Cleanup {
    ~Cleanup() { WSACleanup(); }
  } cleanup;
  const Socket socket(connectTo(host, port));
  if (socket.get() == INVALID_SOCKET) return nullptr;

  SCHANNEL_CRED settings{};
  settings.dwVersion = SCHANNEL_CRED_VERSION;
  // With manual validation Schannel leaves judging the certificate to the caller, so the handshake
  // can get past one the system would refuse. No default credentials means no client certificate
  // is picked from the user's store.
  settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  CredHandle credentials;
  TimeStamp expiry;
  wchar_t package[] = UNISP_NAME_W;
  if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &settings, nullptr,
                                nullptr, &credentials, &expiry) != SEC_E_OK) {
    return nullptr;
  }
  CtxtHandle context;
  bool haveContext = false;
  std::wstring target = host;
  std::vector<char> received;
  const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  PCCERT_CONTEXT certificate = nullptr;
  // Each round is one call to Schannel, and the cap ends the exchange with a peer that never lets
  // it finish.
  for (int round = 0; round < 32; ++round) {
    // The second buffer goes in empty; Schannel turns it into SECBUFFER_EXTRA when it did not use
    // all the input.
    SecBuffer in[2] = {{static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN,
                        received.empty() ? nullptr : received.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
    unsigned long got = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials, haveContext ? &context : nullptr, target.data(), wanted, 0, 0,
        haveContext ? &inDescription : nullptr, 0, &context, &outDescription, &got, nullptr);
    haveContext = true;
    // Sent before the status is looked at, since a call that completes the handshake can still
    // produce a last token for the server.
    if (out.pvBuffer) {
      const bool sent =
          out.cbBuffer == 0 || sendAll(socket.get(), static_cast<const char*>(out.pvBuffer),
                                       static_cast<int>(out.cbBuffer));
      FreeContextBuffer(out.pvBuffer);
      if (!sent) break;
    }
    if (status == SEC_E_OK) {
      QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
      break;
    }
    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) {
      // The handshake may fail after the certificate came (a client certificate asked for).
      QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
      break;
    }
    // After SEC_E_INCOMPLETE_MESSAGE this is skipped: the bytes so far are kept and the next read
    // is appended to them.
    if (status == SEC_I_CONTINUE_NEEDED) {
      if (in[1].BufferType == SECBUFFER_EXTRA) {
        // Keeps only the unused tail: with 3000 bytes received and 1200 extra, the first 1800 are
        // erased.
        received.erase(received.begin(), received.end() - in[1].cbBuffer);
      } else {
        received.clear();
      }
      // The tail may already hold the next message, so it is processed before waiting for bytes
      // that might never come.
      if (!received.empty()) continue;
    }
    if (!readable(socket.get(), deadline)) break;
    char buffer[16 * 1024];
    const int read = recv(socket.get(), buffer, sizeof buffer, 0);
    if (read <= 0) break;
    received.insert(received.end(), buffer, buffer + read);
  }
  // The certificate context holds its own reference, so it outlives the security context; the
  // caller must free it.
  if (haveContext) DeleteSecurityContext(&context);
  FreeCredentialsHandle(&credentials);
  return certificate;
}

}  // namespace

std::optional<WireFailure> probeCertificateFailure(const std::wstring& host, INTERNET_PORT port,
                                                   SteadyClock::time_point deadline) {
  // The earlier limit counts: a deadline 2 s away stays, one 30 s away becomes 5 s.
  const PCCERT_CONTEXT certificate = serverCertificate(
      host, port, std::min(deadline, SteadyClock::now() + std::chrono::seconds(5)));
  if (!certificate) return std::nullopt;
  auto failure = certificateFailure(certificate, host);
  CertFreeCertificateContext(certificate);
  return failure;
}

}  // namespace hn
