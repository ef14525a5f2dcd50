#include "util/os/terminal.h"

#include <gtest/gtest.h>

namespace oxtel::util::os {
namespace {

// An installed terminal answers for the process until its scope ends.
TEST(ScopedTerminalsTest, InstalledTerminalAnswersUntilItsScopeEnds) {
  struct Everything : Terminal {
    bool IsTerminal(int) override { return true; }
    Status Write(int, std::string_view) override { return {}; }
    Result<HiddenLine> ReadHiddenLine(int) override { return HiddenLine{"typed"}; }
  } everything;
  {
    ScopedTerminals scope(everything);
    EXPECT_TRUE(Terminals().IsTerminal(-1));
    EXPECT_EQ(Terminals().ReadHiddenLine(-1)->text, "typed");
  }
  EXPECT_FALSE(Terminals().IsTerminal(-1));
}

}  // namespace
}  // namespace oxtel::util::os
