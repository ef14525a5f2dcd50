/*
 * Compares UtcTimestamp with fixed UTC texts at times where calendar or rounding mistakes would
 * show.
 */
#include "util/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace oxtel::util {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(UtcTimestampTest, WritesTheSecondInUtcAndDropsTheFraction) {
  struct Case {
    std::chrono::system_clock::time_point time;
    const char* text;
  };
  // The 2038 time is 2^31 seconds after the epoch, one more than a signed 32-bit count holds; 999
  // ms on a leap day must not carry into March.
  const Case cases[] = {
      {sys_days{std::chrono::year{1970} / 1 / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms,
       "2024-02-29T23:59:59Z"},
      {sys_days{std::chrono::year{2038} / 1 / 19} + 3h + 14min + 8s, "2038-01-19T03:14:08Z"},
      // Before the epoch the fraction still rounds down to the earlier second.
      {sys_days{std::chrono::year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms,
       "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(UtcTimestamp(c.time), c.text);
}

}  // namespace
}  // namespace oxtel::util
