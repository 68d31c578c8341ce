#include "driver/diagnostics.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "base/printable.h"
#include "base/text.h"
#include "base/url.h"
#include "redact/mask.h"

namespace hn {
namespace {

constexpr std::size_t kTracedBody = 4096;

bool isCertificateHint(TransportHint hint) {
  return hint == TransportHint::kUntrustedCertificate ||
         hint == TransportHint::kCertificateMismatch ||
         hint == TransportHint::kCertificateExpired || hint == TransportHint::kCertificateRevoked ||
         hint == TransportHint::kIncompleteChain || hint == TransportHint::kNoCommonTlsParameters;
}

}  // namespace

std::string traceText(const ExchangeRecord& record, const Redactor& redactor) {
  // The URL is the one the tool built; only what the peer said is cleared of secrets.
  std::string text =
      "trace: " + std::string(record.method) + " " + terminalSafe(redactedUrl(record.url)) + " -> ";
  const std::string took = std::to_string(record.elapsed.count()) + " ms";
  if (record.status == 0) {
    text += "no reply after " + took;
  } else {
    text += std::to_string(record.status) + " in " + took;
  }
  text +=
      record.nothingSent ? ", nothing sent" : ", sent " + std::to_string(record.bytesSent) + " B";
  text += ", received " + std::to_string(record.bytesReceived) + " B";
  if (record.error != nullptr) text += ": " + printable(record.error->text, &redactor);
  text += "\n";
  if (record.addressesTried != nullptr && !record.addressesTried->empty()) {
    ComposedText tried("trace:   connected ");
    if (record.addressesTried->size() > 1 ||
        record.addressesTried->front().outcome != "connected") {
      tried = "trace:   tried ";
    }
    bool first = true;
    for (const AddressTried& address : *record.addressesTried) {
      if (!std::exchange(first, false)) tried += ", ";
      tried.appendOwn(address.address);
      if (record.addressesTried->size() > 1 || address.outcome != "connected") {
        tried.appendOwn(" (").appendOutside(address.outcome).appendOwn(")");
      }
    }
    text += printable(tried, &redactor) + "\n";
  }
  if (record.status >= 300 && !record.body.empty()) {
    // Redacted before it is cut, so that a secret the cut would split is cleared whole.
    std::string body = redactor.redactPrefix(redact::shownBody(record.body), kTracedBody);
    if (record.body.size() > kTracedBody) {
      body += " ... (" + std::to_string(record.body.size()) + " bytes in all)";
    }
    text += "trace:   body: " + terminalSafe(body) + "\n";
  }
  return text;
}

std::string hintText(TransportHint hint) {
  switch (hint) {
    case TransportHint::kNone:
      return {};
    case TransportHint::kUntrustedCertificate:
      return "hint: the appliance's certificate is not trusted here; if a private CA issued it, " +
             std::string(trustAdvice()) + "\n";
    case TransportHint::kCertificateMismatch:
      return "hint: the appliance's certificate is not issued for the host in -hm-url; use the "
             "host name the certificate names\n";
    case TransportHint::kCertificateExpired:
      return "hint: the appliance's certificate has expired or is not valid yet; check its dates "
             "and this machine's clock\n";
    case TransportHint::kCertificateRevoked:
      return "hint: the authority that issued the appliance's certificate has revoked it; the "
             "appliance needs a new certificate\n";
    case TransportHint::kIncompleteChain:
      return "hint: the appliance sends its certificate alone; if an intermediate CA issued it, "
             "configure the appliance to send the whole chain, or " +
             std::string(intermediateAdvice()) + "; if a private CA issued it directly, " +
             std::string(trustAdvice()) + "\n";
    case TransportHint::kNoCommonTlsParameters:
      return "hint: the appliance speaks no TLS version or cipher suite that hnctl accepts; it "
             "needs TLS 1.3, or TLS 1.2 with forward-secret (ECDHE) suites\n";
    case TransportHint::kConnectionRefused:
      return "hint: nothing accepts connections at the host and port of -hm-url; check them, "
             "and that the appliance is up\n";
    case TransportHint::kHostNotResolved:
      return "hint: the host name in -hm-url cannot be resolved; check its spelling and this "
             "machine's name service\n";
    case TransportHint::kTimedOut:
      return "hint: no answer came within the time limit; check that the host and port of "
             "-hm-url can be reached from here\n";
  }
  return {};
}

ProxyVariables proxyVariablesOfEnvironment() {
  ProxyVariables set;
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') set.insert(name);
  }
  return set;
}

std::string proxyHintText(std::string_view variable) {
  return "hint: " + std::string(variable) +
         " is set, but hnctl uses no proxy: it connects to the appliance directly, which must be "
         "reachable from this machine without one\n";
}

std::optional<std::string> setProxyVariable(std::string_view scheme,
                                            const ProxyVariables& variables) {
  static constexpr std::array<const char*, 4> kHttps = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                                        "all_proxy"};
  static constexpr std::array<const char*, 4> kHttp = {"HTTP_PROXY", "http_proxy", "ALL_PROXY",
                                                       "all_proxy"};
  for (const char* name : equalsIgnoringCase(scheme, "https") ? kHttps : kHttp) {
    if (variables.contains(name)) return std::string(name);
  }
  return std::nullopt;
}

void Diagnostics::onExchange(const ExchangeRecord& record) {
  if (verbose_) err_.write(traceText(record, redactor_));
  if (record.error == nullptr || restartWait_) return;
  const TransportHint hint = record.error->hint;
  if (hint != TransportHint::kNone && hinted_.insert(hint).second) err_.write(hintText(hint));
  // A connection that never carried the request, where the environment names a proxy.
  const bool connectionFailed = record.error->kind == HttpError::Kind::kTransport &&
                                record.nothingSent && !isCertificateHint(hint);
  if (connectionFailed && !proxyHinted_) {
    const std::string_view scheme = record.url.substr(0, record.url.find(':'));
    if (const auto variable = setProxyVariable(scheme, proxyVariables_)) {
      proxyHinted_ = true;
      err_.write(proxyHintText(*variable));
    }
  }
}

void Diagnostics::step(const StepReport& report) {
  view_.step(report);
  if (!report.ok) hintFailure(report.step, report.status);
}

void Diagnostics::checked(const CheckReport& report) {
  view_.checked(report);
  if (!report.ok) hintFailure(report.step, report.status);
}

void Diagnostics::hintFailure(std::string_view step, int status) {
  if (status == 0 || !failureHint_) return;
  const ComposedText hint = failureHint_(step, status);
  if (!hint.empty()) err_.write("hint: " + printable(hint, &redactor_) + "\n");
}

void Diagnostics::waitStarted(std::chrono::seconds longest) {
  restartWait_ = true;
  view_.waitStarted(longest);
}

void Diagnostics::waitEnded() {
  view_.waitEnded();
  restartWait_ = false;
}

}  // namespace hn
