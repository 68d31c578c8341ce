/*
 * Checks the timestamp format at the epoch, on a leap day's last millisecond and just before 1970,
 * where rounding toward zero would show; the current time is checked for length only.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace hn {
namespace {

TEST(Rfc3339Test, WritesUtcToTheMillisecond) {
  using namespace std::chrono;
  const struct {
    sys_time<milliseconds> at;
    const char* text;
  } cases[] = {
      {sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00.000Z"},
      {sys_days{2028y / 2 / 29} + 23h + 59min + 59s + 999ms, "2028-02-29T23:59:59.999Z"},
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 1ms, "1969-12-31T23:59:59.001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339(c.at), c.text);
  EXPECT_EQ(rfc3339Now().size(), 24u);
}

}  // namespace
}  // namespace hn
