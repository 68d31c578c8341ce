/*
 * Sends the restart request, then polls the health endpoints until one poll succeeds or the polls
 * run out. restart pauses through the sleeper and reports through the observer, and each poll
 * calls Health, which stops at the first failing endpoint. The observer gets the upper bound from
 * longestRestartWait before the first sleep.
 */
#include "harnwell/restart.h"

#include <string>
#include <utility>

#include "http/exchange.h"

namespace hn {
Status<> checkHealth(const Appliance& appliance, const HealthEndpoint& endpoint) {
  Result<std::string> reply = DoRequestWithRetry(appliance.httpClient, "GET",
                                                 appliance.HNCTL_URL + std::string(endpoint.path),
                                                 std::nullopt, nullptr, 200);
  if (!reply) return std::move(reply).error();
  return Ok;
}

std::chrono::seconds longestRestartWait(std::chrono::milliseconds timeout) {
  // With a 30 s timeout a poll takes at most 3 * 30 + 10 = 100 s, and the whole wait 10 + 100 *
  // 100 + 10 = 10020 s.
  const auto longestPoll =
      static_cast<long>(kHealthEndpoints.size()) * timeout + kHealthPollInterval;
  return std::chrono::ceil<std::chrono::seconds>(
      kHealthPollInterval + kMaxHealthPolls * longestPoll + kHealthPollInterval);
}

Status<> Health(const Appliance& appliance) {
  for (const HealthEndpoint& endpoint : kHealthEndpoints) {
    if (Status<> health = checkHealth(appliance, endpoint); !health) return health;
  }
  return Ok;
}

Status<> restart(const Appliance& appliance, Sleeper& sleeper, RestartObserver& observer) {
  const std::string url = appliance.HNCTL_URL + "/api/v1/system/services/restart";
  Result<std::string> accepted = DoRequestWithRetry(appliance.httpClient, "POST", url, std::nullopt,
                                                    &appliance.harnwellHeaders, 202);
  if (!accepted) return std::move(accepted).error();

  observer.waitStarted(longestRestartWait(appliance.httpClient.settings().timeout));
  sleeper.sleepFor(kHealthPollInterval);
  Status<> health = Error{"no health check was made"};
  for (int poll = 1; poll <= kMaxHealthPolls; ++poll) {
    const auto started = std::chrono::steady_clock::now();
    health = Health(appliance);
    observer.healthChecked(poll, health,
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started));
    // Sleeping before the break gives a healthy poll this pause as well as the one after the loop.
    // If no poll succeeds there are 1 + 100 + 1 = 102 sleeps.
    sleeper.sleepFor(kHealthPollInterval);
    if (health) break;
  }
  sleeper.sleepFor(kHealthPollInterval);
  observer.waitEnded();

  if (health) return Ok;
  return Error{"no health check succeeded after " + std::to_string(kMaxHealthPolls) +
               " checks, last error: " + health.error().text};
}

}  // namespace hn
