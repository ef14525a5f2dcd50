// Where the locale is the environment's alone (POSIX systems), none of its
// variables names none.
#include <gtest/gtest.h>

#include "plugin/i18n/detection/detection.h"

namespace oxtel::plugin::i18n {
namespace {

TEST(DetectionPosixTest, NoVariableNamesNoLocale) {
  SystemLocaleDetector detector{util::Environment()};
  EXPECT_EQ(detector.DetectLocale(), "");
  EXPECT_EQ(detector.DetectLanguage(), "");
}

}  // namespace
}  // namespace oxtel::plugin::i18n
