#include "driver/diagnostics.h"

#include "base/printable.h"
#include "base/text.h"
#include "base/url.h"
#include "redact/mask.h"

namespace hn {
namespace {

constexpr std::size_t kTracedBody = 4096;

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
  text += ", sent " + std::to_string(record.bytesSent) + " B, received " +
          std::to_string(record.bytesReceived) + " B";
  if (record.error != nullptr) text += ": " + printable(record.error->text, &redactor);
  text += "\n";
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

void Diagnostics::onExchange(const ExchangeRecord& record) {
  if (verbose_) err_.write(traceText(record, redactor_));
  if (record.error == nullptr || restartWait_) return;
  const TransportHint hint = record.error->hint;
  if (hint != TransportHint::kNone && hinted_.insert(hint).second) err_.write(hintText(hint));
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

void Diagnostics::waitStarted() {
  restartWait_ = true;
  view_.waitStarted();
}

void Diagnostics::waitEnded() {
  view_.waitEnded();
  restartWait_ = false;
}

}  // namespace hn
