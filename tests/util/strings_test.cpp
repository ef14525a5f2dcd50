/*
 * Requires SafeText to put U+FFFD in place of control characters and bytes that are not UTF-8,
 * while newlines, tabs and other valid text stay.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

namespace oxtel::util {
namespace {

TEST(SafeTextTest, ReplacesWhatCouldSteerATerminal) {
  const std::string kR = "\xEF\xBF\xBD";  // U+FFFD
  // Only the control character goes, not the rest of its sequence, and the two bytes C2 9B give
  // one replacement. The literal is split there because "31" would otherwise be read as part of
  // the hex escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {"\x1b]0;owned\x07title", kR + "]0;owned" + kR + "title"},  // retitle
      {"\x1b[2Jcleared", kR + "[2Jcleared"},                      // clear screen
      {"fake\rOK", "fake" + kR + "OK"},                           // forged line
      {"del\x7f", "del" + kR},
      {"c1 \xC2\x9B"
       "31m",
       "c1 " + kR + "31m"},                      // CSI as a C1 control
      {"raw \x9b byte", "raw " + kR + " byte"},  // not UTF-8
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {std::string("nul\0x", 5), "nul" + kR + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeText(c.in), c.out) << Quote(c.in);
}

}  // namespace
}  // namespace oxtel::util
