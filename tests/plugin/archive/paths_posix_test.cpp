#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plugin/archive/paths.h"

namespace oxtel::plugin::archive {
namespace {

// A "\" or a drive is part of a file name where only "/" separates.
TEST(PathsPosixTest, BackslashesAndDrivesBelongToTheArchivesName) {
  EXPECT_EQ(EarlierExtraction("sdk\\pets.zip", "sdk"), "sdk\\pets");
  EXPECT_EQ(EarlierExtraction("C:\\work\\pets\\pets.zip", "C:\\work"), "C:\\work\\pets\\pets");
}

}  // namespace
}  // namespace oxtel::plugin::archive
