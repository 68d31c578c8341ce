// The cost of the run's redactor, built by bench/redact.sh against the tree being measured and
// against an earlier commit (whose redactor may still live in json/).
//
//   redact_bench body            CPU time to redact a 1 MiB body with the secrets of a run
//   redact_bench register BYTES  peak memory of keeping a token of BYTES bytes
//   redact_bench near BYTES      CPU time to redact an error text that holds all but the last byte
//                                of a repetitive token of BYTES bytes
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <string_view>

#if __has_include("redact/secrets.h")
#include "redact/mask.h"
#include "redact/secrets.h"
using RunSecrets = hn::redact::Secrets;
using hn::redact::shownBody;
#else
#include "json/mask.h"
#include "json/secrets.h"
using RunSecrets = RunSecrets;
#endif

namespace {

double cpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double peakMebibytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A pseudo-random token of `length` characters of the Base64url alphabet, as tokens are.
std::string token(std::size_t length, unsigned seed) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::mt19937 random(seed);
  std::string out(length, ' ');
  for (char& c : out) c = kAlphabet[random() % kAlphabet.size()];
  return out;
}

// The secrets a complete run holds: the appliance password (with characters that need escaping)
// and its URL form, the vault access key, the appliance's JWT, two vault tokens, the reset API key.
void rememberRun(RunSecrets& secrets) {
  secrets.add("Tr0ub4dor&3x<pw>");
  secrets.add("Tr0ub4dor%263x%3Cpw%3E");
  secrets.add(token(40, 1));
  secrets.add(token(1100, 2));
  secrets.add("t-" + token(60, 3));
  secrets.add("t-" + token(60, 4));
  secrets.add(token(44, 5));
}

// A 1 MiB JSON error body without secrets: records with ids, quoted messages and URLs, as a
// peer's listing or an echoed request looks.
std::string plainBody() {
  std::string body = "{\"error\":\"conflict\",\"items\":[";
  for (unsigned i = 0; body.size() < (std::size_t{1} << 20); ++i) {
    body += "{\"id\":\"" + token(24, i) + "\",\"name\":\"item \\\"" + std::to_string(i) +
            "\\\" \\u0026 more\",\"url\":\"https:\\/\\/h\\/x?q=a%20b&n=" + std::to_string(i) +
            "\"},";
  }
  body.resize(std::size_t{1} << 20);
  return body;
}

// A 1 MiB body of nothing but escapes, each level of them: the most work a decoding search has.
std::string escapedBody() {
  std::string body;
  while (body.size() < (std::size_t{1} << 20)) body += "\\\\u0026%2F%25\\\"\\u00e9";
  body.resize(std::size_t{1} << 20);
  return body;
}

template <class Work>
double fastestOf(int runs, const Work& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const double start = cpuMilliseconds();
    work();
    best = std::min(best, cpuMilliseconds() - start);
  }
  return best;
}

int body() {
  RunSecrets secrets;
  rememberRun(secrets);
  std::size_t kept = 0;
  for (const auto& [name, text] :
       {std::pair{"plain JSON", plainBody()}, std::pair{"all escapes", escapedBody()}}) {
    const double ms = fastestOf(5, [&] { kept += secrets.redact(text).size(); });
    std::printf("redact a 1 MiB body (%s), 7 secrets: %.1f ms\n", name, ms);
  }
  const std::string small = plainBody().substr(0, 2048);
  const double ms = fastestOf(200, [&] { kept += secrets.redact(small).size(); });
  std::printf("redact a 2 KiB body (plain JSON), 7 secrets: %.0f us\n", ms * 1000);
  return kept == 0 ? 1 : 0;
}

// Whether `secrets` refuses `value` as a bounded redactor does (one that has remember()).
template <class Secrets>
bool refuses(Secrets& secrets, std::string_view value) {
  if constexpr (requires { secrets.remember(value); }) {
    return !secrets.remember(value).ok();
  } else {
    return false;
  }
}

int registerToken(std::size_t length) {
  const std::string value = token(length, 7);
  const double before = peakMebibytes();
  RunSecrets secrets;
  if (refuses(secrets, value)) {
    std::printf("remember a %zu-byte token: refused, peak %.1f MiB\n", length, peakMebibytes());
  }
  const double start = cpuMilliseconds();
  secrets.add(value);
  const double ms = cpuMilliseconds() - start;
  std::printf("keep a %zu-byte token: peak %.1f MiB (%.1f MiB before), %.0f ms\n", length,
              peakMebibytes(), before, ms);
  return secrets.redact(value) == value ? 1 : 0;
}

// An error text whose body holds all but the last byte of a token that repeats itself (as the
// Base64 of a key of zeros does), then as much again of other text, cut after a MiB.
int nearlyAToken(std::size_t length) {
  RunSecrets secrets;
  const std::string value(length, 'A');
  secrets.add(value);
  const std::string body = value.substr(0, length - 1) + "\"" + std::string(length, 'x');
  const std::string error = "Unexpected StatusCode 400, " + shownBody(body);
  std::size_t kept = 0;
  const double ms = fastestOf(1, [&] { kept += secrets.redact(error).size(); });
  std::printf(
      "redact an error text holding all but one byte of a repetitive %zu-byte token: %.0f ms\n",
      length, ms);
  return kept == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const std::size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  if (mode == "body") return body();
  if (mode == "register" && bytes > 0) return registerToken(bytes);
  if (mode == "near" && bytes > 0) return nearlyAToken(bytes);
  std::fprintf(stderr, "usage: redact_bench body | register BYTES | near BYTES\n");
  return 2;
}
