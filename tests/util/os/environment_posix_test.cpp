#include "util/os/environment.h"

#include <gtest/gtest.h>

#include "support/process_state.h"

namespace oxtel::util::os {
namespace {

TEST(ProcessEnvironmentTest, TakesEveryVariableWithItsFullValue) {
  testing::SetProcessVariable("OXTEL_ENVIRONMENT_TEST", "a=b=c");
  testing::SetProcessVariable("OXTEL_ENVIRONMENT_EMPTY", "");
  const Environment env = ProcessEnvironment();
  testing::SetProcessVariable("OXTEL_ENVIRONMENT_TEST", std::nullopt);
  testing::SetProcessVariable("OXTEL_ENVIRONMENT_EMPTY", std::nullopt);
  EXPECT_EQ(env.Get("OXTEL_ENVIRONMENT_TEST"), "a=b=c");
  EXPECT_EQ(env.Get("OXTEL_ENVIRONMENT_EMPTY"), "");
}

}  // namespace
}  // namespace oxtel::util::os
