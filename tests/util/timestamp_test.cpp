/*
 * Checks that UtcTimestamp writes a time point as UTC text with whole seconds, against a table of
 * times and expected strings.
 */
#include "util/timestamp.h"

#include <gtest/gtest.h>

namespace oxtel::util {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(UtcTimestampTest, WritesTheSecondInUtc) {
  struct Case {
    std::chrono::system_clock::time_point time;
    const char* text;
  };
  // Half a second before the epoch gives 23:59:59, so fractions round down, not towards zero.
  const Case cases[] = {
      {std::chrono::system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {sys_days{2027y / 1 / 4} + 23h + 8min + 25s + 999ms, "2027-01-04T23:08:25Z"},
      {sys_days{2024y / 2 / 29} + 9h + 5min + 7s, "2024-02-29T09:05:07Z"},
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(UtcTimestamp(c.time), c.text);
}

}  // namespace
}  // namespace oxtel::util
