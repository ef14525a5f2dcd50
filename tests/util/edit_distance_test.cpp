#include "util/edit_distance.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtel::util {
namespace {

TEST(EditDistanceTest, CountsTheFewestEdits) {
  const struct {
    std::string a, b;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},
      {"", "url", 3},
      {"android", "android", 0},
      {"andriod", "android", 1},  // two neighbours swapped
      {"andoid", "android", 1},   // one left out
      {"androidd", "android", 1},
      {"Android", "android", 1},  // letter case counts
      {"ulr", "url", 1},
      {"zip", "unzip", 2},
      {"outptu", "output", 1},
      {"kitten", "sitting", 3},
      {"ca", "abc", 3},      // a swapped pair is not edited again
      {"\xC3\xA9", "e", 2},  // bytes, not characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace oxtel::util
