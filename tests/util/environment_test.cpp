#include "util/environment.h"

#include <gtest/gtest.h>

namespace oxtel::util {
namespace {

TEST(EnvironmentTest, CopiesChangeIndependently) {
  Environment original({{"HOME", "/home/a"}, {"LANG", "de_DE.UTF-8"}});
  Environment copy = original;
  copy.Set("HOME", "/home/b");
  copy.Unset("LANG");
  // Taken after the changes to copy, so it starts with the new HOME and without LANG.
  Environment third = copy;
  third.Set("LANG", "fr_FR");
  original.Unset("MISSING");

  EXPECT_EQ(original.Value("HOME"), "/home/a");
  EXPECT_EQ(original.Get("LANG"), "de_DE.UTF-8");
  EXPECT_EQ(copy.Value("HOME"), "/home/b");
  EXPECT_EQ(copy.Get("LANG"), std::nullopt);
  EXPECT_EQ(third.Value("HOME"), "/home/b");
  EXPECT_EQ(third.Get("LANG"), "fr_FR");
  EXPECT_EQ(Environment().Get("HOME"), std::nullopt);
}

}  // namespace
}  // namespace oxtel::util
