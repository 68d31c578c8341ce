// What a run writes to standard error beside its view: a trace line per HTTP exchange with
// -verbose, once per kind the hint a transport failure calls for, and the hint a refused sign-in
// calls for. It wraps the run's view so that it knows when the restart wait runs, during which
// services that do not answer are expected and call for no hint.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/redactor.h"
#include "console/output.h"
#include "driver/report.h"
#include "http/http_client.h"

namespace hn {

/// The proxy variables of the environment that are set and not empty (HTTPS_PROXY, https_proxy,
/// HTTP_PROXY, http_proxy, ALL_PROXY, all_proxy), which the tool does not use.
using ProxyVariables = std::set<std::string>;

/// The set proxy variables of this process's environment.
ProxyVariables proxyVariablesOfEnvironment();

class Diagnostics final : public RunView, public ExchangeObserver {
 public:
  Diagnostics(RunView& view, Output& err, bool verbose, const Redactor& redactor,
              ProxyVariables proxyVariables = {})
      : view_(view),
        err_(err),
        verbose_(verbose),
        redactor_(redactor),
        proxyVariables_(std::move(proxyVariables)) {}

  /// The hint (without "hint: ") for a step that failed on a reply of status `status`; empty
  /// text for none.
  using FailureHint = std::function<ComposedText(std::string_view step, int status)>;
  void onFailedStep(FailureHint hint) { failureHint_ = std::move(hint); }

  void onExchange(const ExchangeRecord& record) override;

  void step(const StepReport& report) override;
  void note(const ConsoleLine& line) override { view_.note(line); }
  void checked(const CheckReport& report) override;
  void finished(const RunSummary& summary) override { view_.finished(summary); }
  void waitStarted(std::chrono::seconds longest) override;
  void healthChecked(int poll, const Status<>& health, std::chrono::milliseconds elapsed) override {
    view_.healthChecked(poll, health, elapsed);
  }
  void waitEnded() override;

 private:
  RunView& view_;
  Output& err_;
  bool verbose_;
  const Redactor& redactor_;
  ProxyVariables proxyVariables_;
  bool restartWait_ = false;
  std::set<TransportHint> hinted_;
  FailureHint failureHint_;
  bool proxyHinted_ = false;

  void hintFailure(std::string_view step, int status);
};

/// The trace line of one exchange, with the secrets of its URL and error cleared, and the body of
/// a failure (its first 4 KiB, masked by member name and cleared of secrets) on a second line.
std::string traceText(const ExchangeRecord& record, const Redactor& redactor);

/// The hint for a transport failure of this kind, with a newline; empty for kNone.
std::string hintText(TransportHint hint);

/// The hint that the proxy variable `variable` is set and not used, with a newline.
std::string proxyHintText(std::string_view variable);

/// Which of `variables` would name the proxy for a URL of `scheme`, in the order curl looks.
std::optional<std::string> setProxyVariable(std::string_view scheme,
                                            const ProxyVariables& variables);

/// How this platform's trust store takes a private CA, for the untrusted-certificate hint.
std::string_view trustAdvice();

/// How this platform takes an intermediate CA certificate that a server does not send.
std::string_view intermediateAdvice();

}  // namespace hn
