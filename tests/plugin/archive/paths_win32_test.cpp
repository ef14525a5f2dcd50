#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plugin/archive/paths.h"

namespace oxtel::plugin::archive {
namespace {

// "\" separates the parts of the archive's path as "/" does, and a path
// from a drive's root is absolute: the earlier extraction is the file
// name's, and none when the archive lies in it.
TEST(PathsWindowsTest, TheArchivesNameFollowsBackslashes) {
  const struct {
    std::string archive;
    std::string destination;
    std::optional<std::string> earlier;
  } cases[] = {
      {"sdk\\pets.zip", "sdk", "pets"},
      {"C:\\Users\\me\\Downloads\\pets.zip", "sdk", "pets"},
      {"sdk/inner\\pets.zip", "out", "pets"},
      {"sdk\\.zip", "sdk", std::nullopt},
      {"C:\\work\\pets\\inner\\pets.zip", "C:\\work", std::nullopt},
      {"C:\\work\\pets", "C:/work", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EarlierExtraction(c.archive, c.destination), c.earlier)
        << c.archive << " in " << c.destination;
  }
}

}  // namespace
}  // namespace oxtel::plugin::archive
