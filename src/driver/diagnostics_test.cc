#include "driver/diagnostics.h"

#include <gtest/gtest.h>

#include "driver/console_view.h"
#include "redact/secrets.h"

namespace hn {
namespace {

using namespace std::chrono_literals;

TEST(TraceTextTest, OneLinePerExchangeWithSecretsMaskedAndTheBodyOfAFailure) {
  redact::Secrets none;
  ExchangeRecord ok{
      "POST",          "https://hm.example/api/v1/auth/tokens/", 200, nullptr, 12ms, 53, 120,
      R"({"jwt":"x"})"};
  EXPECT_EQ(traceText(ok, none),
            "trace: POST https://hm.example/api/v1/auth/tokens/ -> 200 in 12 ms, sent 53 B, "
            "received 120 B\n");

  ExchangeRecord refused{
      "PUT", "https://u:pw@hm.example/x?token=t1&a=b\x1b",        409, nullptr, 3ms, 0,
      32,    "{\"error\":\"exists\",\"api_key\":\"k1\"}\n\x1b[2J"};
  EXPECT_EQ(traceText(refused, none),
            "trace: PUT https://u:******@hm.example/x?token=******&a=b\\u001b -> 409 in 3 ms, "
            "sent 0 B, received 32 B\n"
            "trace:   body: {\"error\":\"exists\",\"api_key\":\"******\"}\\u000a\\u001b[2J\n");

  const HttpError timedOut{HttpError::Kind::kTransport, "Get \"https://hm.example\": timed out",
                           TransportHint::kTimedOut};
  ExchangeRecord noReply{"GET", "https://hm.example", 0, &timedOut, 30000ms, 0, 0, {}};
  EXPECT_EQ(traceText(noReply, none),
            "trace: GET https://hm.example -> no reply after 30000 ms, sent 0 B, received 0 B: "
            "Get \"https://hm.example\": timed out\n");

  const std::string big(5000, 'b');
  ExchangeRecord large{"GET", "https://hm.example", 500, nullptr, 1ms, 0, big.size(), big};
  EXPECT_NE(traceText(large, none).find(std::string(4096, 'b') + " ... (5000 bytes in all)\n"),
            std::string::npos);
}

// A secret that the body's cut would split is cleared whole, not shown in part.
TEST(TraceTextTest, ASecretAcrossTheCutOfTheBodyIsClearedWhole) {
  redact::Secrets secrets;
  secrets.add("hunter22-secret-pw");
  const std::string body = std::string(4090, 'x') + "hunter22-secret-pw" + std::string(100, 'y');
  const ExchangeRecord record{"GET", "https://hm.example", 500, nullptr, 1ms, 0, body.size(), body};
  const std::string text = traceText(record, secrets);
  EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(4090, 'x') + "****** ... (4208 bytes in all)\n"),
            std::string::npos);
}

TEST(DiagnosticsTest, HintsOncePerKindAndNotWhileTheServicesRestart) {
  StringOutput out(true);
  StringOutput err;
  ConsoleView console(out, "dumb", nullptr, nullptr, false, &err);
  redact::Secrets secrets;
  Diagnostics diagnostics(console, err, false, secrets);
  const HttpError refused{HttpError::Kind::kTransport, "refused",
                          TransportHint::kConnectionRefused};
  const HttpError untrusted{HttpError::Kind::kTransport, "untrusted",
                            TransportHint::kUntrustedCertificate};
  const ExchangeRecord refusedRecord{"GET", "https://hm", 0, &refused, 1ms, 0, 0, {}};

  diagnostics.waitStarted(1020s);
  diagnostics.onExchange(refusedRecord);
  diagnostics.waitEnded();
  const std::string waitLine = "waiting for the services to come back (at most 1020 s)\n";
  EXPECT_EQ(err.text(), waitLine);

  diagnostics.onExchange(refusedRecord);
  diagnostics.onExchange(refusedRecord);
  diagnostics.onExchange({"POST", "https://hm", 0, &untrusted, 1ms, 0, 0, {}});
  diagnostics.onExchange({"POST", "https://hm", 200, nullptr, 1ms, 0, 0, {}});
  EXPECT_EQ(err.text(), waitLine + hintText(TransportHint::kConnectionRefused) +
                            hintText(TransportHint::kUntrustedCertificate));
  EXPECT_NE(hintText(TransportHint::kUntrustedCertificate).find(trustAdvice()), std::string::npos);
  EXPECT_EQ(out.text().substr(0, 3), "\r| ");  // the wrapped view turned its spinner
  EXPECT_TRUE(out.text().ends_with("\r   \r"));
}

// The trace says which addresses a new connection tried and whether the request went out; a
// connection that failed where the environment names a proxy gets one hint that none is used.
TEST(DiagnosticsTest, TracesAddressesAndWhatWasSentAndNamesAnUnusedProxyOnce) {
  redact::Secrets none;
  const HttpError refused{HttpError::Kind::kTransport, "Get \"https://hm\": connection refused",
                          TransportHint::kConnectionRefused};
  const std::vector<AddressTried> both = {{"[::1]:443", "no answer"},
                                          {"127.0.0.1:443", "connected"}};
  ExchangeRecord fellBack{"GET", "https://hm", 200, nullptr, 260ms, 0, 2, "ok"};
  fellBack.addressesTried = &both;
  EXPECT_EQ(traceText(fellBack, none),
            "trace: GET https://hm -> 200 in 260 ms, sent 0 B, received 2 B\n"
            "trace:   tried [::1]:443 (no answer), 127.0.0.1:443 (connected)\n");
  const std::vector<AddressTried> one = {{"127.0.0.1:443", "connection refused"}};
  ExchangeRecord failed{"POST", "https://hm", 0, &refused, 1ms, 0, 0, {}};
  failed.nothingSent = true;
  failed.addressesTried = &one;
  EXPECT_EQ(traceText(failed, none),
            "trace: POST https://hm -> no reply after 1 ms, nothing sent, received 0 B: "
            "Get \"https://hm\": connection refused\n"
            "trace:   tried 127.0.0.1:443 (connection refused)\n");

  StringOutput out;
  StringOutput err;
  ConsoleView console(out, "dumb");
  Diagnostics diagnostics(console, err, false, none, {"http_proxy", "HTTPS_PROXY", "all_proxy"});
  const HttpError mismatch{HttpError::Kind::kTransport, "mismatch",
                           TransportHint::kCertificateMismatch};
  ExchangeRecord badCertificate{"GET", "https://hm", 0, &mismatch, 1ms, 0, 0, {}};
  badCertificate.nothingSent = true;
  diagnostics.onExchange(badCertificate);  // the connection was made: no proxy in question
  diagnostics.onExchange(failed);
  diagnostics.onExchange(failed);
  EXPECT_EQ(err.text(), hintText(TransportHint::kCertificateMismatch) +
                            hintText(TransportHint::kConnectionRefused) +
                            proxyHintText("HTTPS_PROXY"));
  EXPECT_EQ(setProxyVariable("http", {"http_proxy", "HTTPS_PROXY"}), "http_proxy");
  EXPECT_EQ(setProxyVariable("https", {"http_proxy", "all_proxy"}), "all_proxy");
  EXPECT_EQ(setProxyVariable("https", {"HTTP_PROXY"}), std::nullopt);
}

}  // namespace
}  // namespace hn
