#include "base/clock.h"

#include <thread>

namespace hn {

void RealSleeper::sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace hn
