// Waiting, behind an interface so that tests never wait out the tool's real sleeps.
#pragma once

#include <chrono>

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

}  // namespace hn
