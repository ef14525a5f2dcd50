/*
 * Checks how text with tabs is laid out in columns. A tab ends a cell, and neighbouring lines that
 * have a cell at the same position form a block padded to one width; text after the last tab of a
 * line belongs to no column. The later tests apply this rule to the help layouts and to other
 * widths and padding characters.
 */
#include "util/cli/tabwriter.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtel::util::cli {
namespace {

// Keeps long runs of blanks countable in the expected text.
std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// With the default padding of 2, "a" and "ccc" give a column of 3 + 2 = 5, so "a" gets four
// blanks. In the split case the middle line has no second cell, so "b" and "wwww" are measured
// apart, as 3 and 6, while the first column stays shared at 4.
TEST(AlignColumnsTest, PadsEachColumnBlockToItsWidestCellPlusPadding) {
  const struct {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"one column", "a\tb\nccc\td\n", "a    b\nccc  d\n"},
      {"empty cells are padded", "\tx\n\ty\n", "  x\n  y\n"},
      {"a line without tab ends the block", "a\tb\nxx\nccc\td\n", "a  b\nxx\nccc  d\n"},
      {"an empty line ends the block", "a\tb\n\nccc\td\n", "a  b\n\nccc  d\n"},
      {"width counts characters, not bytes", "\xc3\xa9\xc3\xa9\tx\nab\ty\n",
       "\xc3\xa9\xc3\xa9  x\nab  y\n"},
      {"a shorter line splits the inner column only", "a\tb\tc\nxx\ty\nz\twwww\tv\n",
       "a   b  c\nxx  y\nz   wwww  v\n"},
      {"trailing text is never padded", "a\tlong trailing\nbb\tc\n", "a   long trailing\nbb  c\n"},
      {"text after the last line break is kept", "a\tb\nc\td", "a  b\nc\td"},
      {"no line break at all", "x\ty", "x\ty"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AlignColumns(c.in), c.want) << c.name;
}

// The continuation line starts with an empty cell, which is padded to the same 17 + 2 = 19
// characters as the flag names.
TEST(AlignColumnsTest, FlagEntriesWithContinuationLinesShareOneColumn) {
  const std::string in =
      "OPTIONS:\n"
      "   --android\tFor Android.\n"
      "   --unzip\tUnzips the sdk in\n"
      "\tthe output directory.\n"
      "   --output value\tWhere to save.\n"
      "   \n";
  const std::string want =
      "OPTIONS:\n"
      "   --android       For Android.\n"
      "   --unzip         Unzips the sdk in\n"
      "                   the output directory.\n"
      "   --output value  Where to save.\n"
      "   \n";
  EXPECT_EQ(AlignColumns(in), want);
}

// The two empty leading cells take 2 each, so names start at 4. The third column is 18 + 2 = 20
// wide, and two more empty cells bring the continuations to 4 + 20 + 2 + 2 = 28.
TEST(AlignColumnsTest, LinesWithSeveralLeadingTabsNestColumns) {
  // The shape of a usage text: names two tabs in, continuations five tabs in.
  // Every line from the second on has a third cell, so the continuations of
  // the first entry are pushed past the widest name further down.
  const std::string in =
      "\t\tDOC_LOCATION  - is a document.\n"
      "\t\t\t\t\tCan be a URL.\n"
      "\t\t\t\t\tCan be json.\n"
      "\t\tAPP_NAME\t\t- is an app\n"
      "\t\t\t\t\thosting a document.\n"
      "\t\tGENERATED_SDK_NAME\t  - is the SDK name.\n"
      "\n";
  // clang-format off
  const std::string want =
      Blanks(4) + "DOC_LOCATION  - is a document.\n" +
      Blanks(28) + "Can be a URL.\n" +
      Blanks(28) + "Can be json.\n" +
      Blanks(4) + "APP_NAME" + Blanks(14) + "- is an app\n" +
      Blanks(28) + "hosting a document.\n" +
      Blanks(4) + "GENERATED_SDK_NAME" + Blanks(2) + "  - is the SDK name.\n"
      "\n";
  // clang-format on
  EXPECT_EQ(AlignColumns(in), want);
}

// The arguments after the text are minimum width, tab width, padding and padding character. In the
// tab case 8 + 1 = 9 is rounded up to 16, so the long cell needs one tab and "x" needs two.
TEST(AlignColumnsTest, HonoursMinimumWidthAndTabPadding) {
  EXPECT_EQ(AlignColumns("a\tb\n", 6), "a     b\n");
  // Tab padding rounds the column up to whole tab stops.
  EXPECT_EQ(AlignColumns("abcdefgh\tb\nx\ty\n", 0, 8, 1, '\t'), "abcdefgh\tb\nx\t\ty\n");
  // With a tab width of zero there is no stop to fill up to, so the cells touch.
  EXPECT_EQ(AlignColumns("ab\tc\n", 0, 0, 1, '\t'), "abc\n");
  EXPECT_EQ(AlignColumns("a\tb\ncc\td\n", 1, 8, 1, '.'), "a..b\ncc.d\n");
}

}  // namespace
}  // namespace oxtel::util::cli
