// Waiting, behind an interface so that tests never wait out the tool's real sleeps.
#pragma once

#include <chrono>
#include <string>

namespace hn {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  /// Blocks the calling thread for `duration`.
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

/// Sleeps for real.
class RealSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds duration) override;
};

/// `at` in RFC 3339, UTC, to the millisecond: "2026-12-18T04:05:06.789Z".
std::string rfc3339(std::chrono::system_clock::time_point at);

/// Now, as rfc3339 writes it.
std::string rfc3339Now();

}  // namespace hn
