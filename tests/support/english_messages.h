// A fixture for tests of finished error texts: they pass through the English
// catalogue. The colour decision and `T` are process-wide: the fixture puts
// both back.
#pragma once

#include <gtest/gtest.h>

#include "host/cirrova/terminal/color.h"
#include "plugin/i18n/i18n.h"
#include "util/environment.h"

namespace oxtel::testing {

// An environment whose only variable is CIRROVA_COLOR=`value`.
inline util::Environment ColorEnv(const char* value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

class EnglishMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { plugin::i18n::T.Set(*plugin::i18n::initWithLocale("en_US")); }
  void TearDown() override {
    host::terminal::InitColorSupport(ColorEnv("false"));
    plugin::i18n::T.Set({});
  }
};

}  // namespace oxtel::testing
