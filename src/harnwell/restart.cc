#include "harnwell/restart.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hn {
namespace {

constexpr std::chrono::seconds kPollInterval{10};
constexpr int kMaxPolls = 100;

constexpr std::array<std::string_view, 3> kHealthPaths = {
    "/quorvane/health", "/quorvane-console/health", "/quorvane-api/v2/health"};

}  // namespace

Status<> Health(const Appliance& appliance) {
  for (const std::string_view path : kHealthPaths) {
    const std::string url = appliance.HNCTL_URL + std::string(path);
    Result<std::string> reply =
        DoRequestWithRetry(appliance.httpClient, "GET", url, std::nullopt, nullptr, 200);
    if (!reply) return std::move(reply).error();
  }
  return Ok;
}

Status<> restart(const Appliance& appliance, RestartDeps deps) {
  const std::string url = appliance.HNCTL_URL + "/api/v1/system/services/restart";
  Result<std::string> accepted = DoRequestWithRetry(appliance.httpClient, "POST", url, std::nullopt,
                                                    &appliance.harnwellHeaders, 202);
  if (!accepted) return std::move(accepted).error();

  Spinner spinner(deps.console.output(), deps.term, deps.pacer);
  spinner.start();
  deps.sleeper.sleepFor(kPollInterval);
  Status<> health = Error{"no health check was made"};
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    health = Health(appliance);
    if (health) deps.console.println({"successfully restart ", "👍"});
    deps.sleeper.sleepFor(kPollInterval);
    if (health) break;
  }
  deps.sleeper.sleepFor(kPollInterval);
  spinner.stop();

  if (health) return Ok;
  return Error{"no health check succeeded after " + std::to_string(kMaxPolls) +
               " checks, last error: " + health.error().text};
}

}  // namespace hn
