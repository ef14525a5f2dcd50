// Runs the built executable as a real process.
#include <gtest/gtest.h>

#include "support/subprocess.h"

namespace oxtel::testing {
namespace {

TEST(BinaryTest, MetadataHasNoTrailingLineBreak) {
  const ProcessResult result = RunBinary(OXTEL_BINARY, {"SendMetadata"}, {});
  EXPECT_EQ(result.status, 0);
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '}');
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace oxtel::testing
