#include <windows.h>

#include <gtest/gtest.h>

#include "util/os/environment.h"
#include "util/os/locale.h"

namespace oxtel::util::os {
namespace {

// Names in any case are found by their upper-case spelling, values come in
// UTF-8, and the drives' current directories ("=C:") are no variables.
TEST(WindowsEnvironmentTest, NamesInUpperCaseAndValuesInUtf8) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"Oxtel_Mixed_Case", L"C:\\Users\\J\u00fcrgen"));
  const Environment env = ProcessEnvironment();
  ::SetEnvironmentVariableW(L"Oxtel_Mixed_Case", nullptr);
  EXPECT_EQ(env.Get("OXTEL_MIXED_CASE"), "C:\\Users\\J\xc3\xbcrgen");
  EXPECT_FALSE(env.Get("Oxtel_Mixed_Case"));
  EXPECT_FALSE(env.Get(""));
  EXPECT_FALSE(env.Get("=C:"));
}

TEST(WindowsLocaleTest, TheEnvironmentFirstThenTheUsersDefault) {
  Environment env;
  env.Set("LANG", "fr_CA.UTF-8");
  EXPECT_EQ(UserLocaleName(env), "fr_CA.UTF-8");
  const std::string system = UserLocaleName(Environment());
  EXPECT_FALSE(system.empty());
  EXPECT_EQ(system.find('_'), std::string::npos) << system;
}

}  // namespace
}  // namespace oxtel::util::os
