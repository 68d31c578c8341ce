// Why Windows refused a server's certificate, in the causes every transport uses: read from the
// certificate WinHTTP was shown, checked again by the system's own SSL policy, so that the
// cause is known whether or not WinHTTP reported its secure-failure flags.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

#include "http/failure.h"

namespace hn {

/// The cause that WinHTTP's secure-failure flags (WINHTTP_CALLBACK_STATUS_FLAG_*) name, or none.
std::optional<FailureCause> causeOfSecureFailureFlags(DWORD flags);

/// Why the certificate that `request` was shown fails the SSL policy for `host`: untrusted, an
/// intermediate left out (the server sent its certificate alone), a name mismatch (with the
/// names the certificate carries), expired, revoked or otherwise rejected. Nothing when the
/// request holds no certificate or the policy finds no fault.
std::optional<WireFailure> certificateFailureOf(HINTERNET request, const std::wstring& host);

}  // namespace hn
