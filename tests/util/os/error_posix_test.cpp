// The error numbers that only POSIX systems have.
#include <cerrno>

#include <gtest/gtest.h>

#include "util/os/error.h"

namespace oxtel::util::os {
namespace {

TEST(OsErrorTest, AnExceededQuotaIsNoSpace) {
  const Error error = ErrorFromNumber(EDQUOT);
  EXPECT_EQ(error.kind, ErrorKind::kNoSpace);
  EXPECT_EQ(error.text, "disk quota exceeded");
  EXPECT_EQ(error.code, EDQUOT);
}

}  // namespace
}  // namespace oxtel::util::os
