/*
 * Checks IsValidUtf8 on well-formed texts and on one example of each of several kinds of malformed
 * input.
 */
#include "util/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace oxtel::util {
namespace {

TEST(IsValidUtf8Test, TellsUtf8FromOtherBytes) {
  // c0 af is a two-byte form of "/", ed a0 80 would be U+D800, and f4 90 80 80 would be U+110000.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\n", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xef\xbf\xbd is U+FFFD itself", true},
      {std::string("nul \0 inside", 12), true},
      {"\xff\xfe", false},
      {"cut \xe2\x82", false},
      {"overlong \xc0\xaf", false},
      {"surrogate \xed\xa0\x80", false},
      {"past U+10FFFF \xf4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace oxtel::util
