// Restarting the appliance's services and waiting until the vault services it hosts answer.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "harnwell/appliance.h"

namespace hn {

/// One of the hosted vault services and where its health is checked.
struct HealthEndpoint {
  std::string_view service;  // "gateway", "console" or "api"
  std::string_view path;     // under the appliance URL
};

/// The services in the order they are checked.
inline constexpr std::array<HealthEndpoint, 3> kHealthEndpoints = {{
    {"gateway", "/quorvane/health"},
    {"console", "/quorvane-console/health"},
    {"api", "/quorvane-api/v2/health"},
}};

/// How often and how many times the restart wait checks the services' health.
inline constexpr std::chrono::seconds kHealthPollInterval{10};
inline constexpr int kMaxHealthPolls = 100;

/// What the restart wait reports while it runs.
class RestartObserver {
 public:
  virtual ~RestartObserver() = default;
  /// The restart was accepted; the wait begins, and ends within `longest` (every health check
  /// taking the client's whole time limit).
  virtual void waitStarted(std::chrono::seconds longest) = 0;
  /// Poll `poll` (counted from 1) checked the services' health, with this outcome.
  virtual void healthChecked(int poll, const Status<>& health,
                             std::chrono::milliseconds elapsed) = 0;
  /// The wait is over.
  virtual void waitEnded() = 0;
};

/// The longest the restart wait can last with health checks that each take up to `timeout`.
std::chrono::seconds longestRestartWait(std::chrono::milliseconds timeout);

/// Checks one service's health without any header; fails unless it answers 200.
Status<> checkHealth(const Appliance& appliance, const HealthEndpoint& endpoint);

/// Checks the gateway, console and API health in that order; fails with the first check's
/// exchange error.
Status<> Health(const Appliance& appliance);

/// Asks the appliance to restart its services (fails with that request's error, before any
/// wait), then polls Health 10 s after the restart was accepted and 10 s after each failed poll,
/// at most 100 times, reporting each poll to `observer`; returns 20 s after the first healthy
/// poll. Fails when no poll succeeded, naming the last poll's error.
Status<> restart(const Appliance& appliance, Sleeper& sleeper, RestartObserver& observer);

}  // namespace hn
