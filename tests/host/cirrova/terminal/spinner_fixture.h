// What the spinner's tests on every system and those on a POSIX
// pseudo-terminal (spinner_posix_test.cpp) share.
#pragma once

#include <gtest/gtest.h>

#include "host/cirrova/terminal/color.h"
#include "util/environment.h"

namespace oxtel::host::terminal {

inline util::Environment colorEnv(const char* value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

// Colours are process-wide: each test leaves them off.
class SpinnerTest : public ::testing::Test {
 protected:
  void TearDown() override { InitColorSupport(colorEnv("false")); }
};

}  // namespace oxtel::host::terminal
