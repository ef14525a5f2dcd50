// The steps and roots of Windows paths.
#include <gtest/gtest.h>

#include <string_view>

#include "util/os/file_names.h"

namespace oxtel::util::os {
namespace {

TEST(WindowsFileNamesTest, RootsOfDrivesSharesAndRootedPaths) {
  const struct {
    std::string_view path;
    std::size_t root;
  } cases[] = {
      {"C:\\Users\\x", 3}, {"c:/x", 3},    {"C:", 2}, {"C:x", 2},   {"\\x", 1},
      {"/x", 1},           {"x\\y", 0},    {"", 0},   {"1:\\x", 0}, {"\\\\srv\\share\\x", 12},
      {"//srv/share", 11}, {"\\\\srv", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(PathRootLength(c.path), c.root) << c.path;
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_FALSE(IsPathSeparator(':'));
}

}  // namespace
}  // namespace oxtel::util::os
