// Why Windows refused a server's certificate, in the causes every transport uses: read from the
// certificate WinHTTP was shown, checked again by the system's own SSL policy, so that the
// cause is known whether or not WinHTTP reported its secure-failure flags.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <optional>
#include <string>

#include "http/failure.h"

namespace hn {

/// The cause that WinHTTP's secure-failure flags (WINHTTP_CALLBACK_STATUS_FLAG_*) name, or none.
std::optional<FailureCause> causeOfSecureFailureFlags(DWORD flags);

/// Why `certificate` fails the SSL policy for `host`: untrusted, an intermediate left out (the
/// server sent its certificate alone), a name mismatch (with the names the certificate
/// carries), expired, revoked or otherwise rejected. Nothing when the policy finds no fault.
std::optional<WireFailure> certificateFailure(PCCERT_CONTEXT certificate, const std::wstring& host);

/// certificateFailure of the certificate that `request` was shown; nothing when WinHTTP kept
/// none.
std::optional<WireFailure> certificateFailureOf(HINTERNET request, const std::wstring& host);

/// certificateFailure of the certificate the server at `host`:`port` presents, fetched by a
/// TLS handshake of its own that sends nothing else (at most 5 s, and not past `deadline`);
/// nothing when no certificate came.
std::optional<WireFailure> probeCertificateFailure(const std::wstring& host, INTERNET_PORT port,
                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace hn
