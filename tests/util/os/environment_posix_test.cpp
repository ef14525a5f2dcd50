#include "util/os/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace oxtel::util::os {
namespace {

TEST(ProcessEnvironmentTest, TakesEveryVariableWithItsFullValue) {
  ASSERT_EQ(setenv("OXTEL_ENVIRONMENT_TEST", "a=b=c", 1), 0);
  ASSERT_EQ(setenv("OXTEL_ENVIRONMENT_EMPTY", "", 1), 0);
  const Environment env = ProcessEnvironment();
  unsetenv("OXTEL_ENVIRONMENT_TEST");
  unsetenv("OXTEL_ENVIRONMENT_EMPTY");
  EXPECT_EQ(env.Get("OXTEL_ENVIRONMENT_TEST"), "a=b=c");
  EXPECT_EQ(env.Get("OXTEL_ENVIRONMENT_EMPTY"), "");
}

}  // namespace
}  // namespace oxtel::util::os
