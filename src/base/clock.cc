/*
 * Provides the real blocking sleep and formats time points as UTC text by splitting them into a
 * calendar date and a time of day.
 */
#include "base/clock.h"

#include <cstdio>
#include <thread>

namespace hn {

void RealSleeper::sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::string rfc3339(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps times before 1970 on their own day with a non-negative
  // time of day.
  const auto millis = floor<milliseconds>(at);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss time{millis - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()),
                int(time.subseconds().count()));
  return text;
}

std::string rfc3339Now() {
  return rfc3339(std::chrono::system_clock::now());
}

}  // namespace hn
