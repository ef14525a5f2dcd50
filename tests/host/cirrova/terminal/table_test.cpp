#include "host/cirrova/terminal/table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/cirrova/terminal/color.h"

namespace oxtel::host::terminal {
namespace {

util::Environment colorEnv(const std::string& value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { InitColorSupport(colorEnv("false")); }
  void TearDown() override { InitColorSupport(colorEnv("false")); }
  std::ostringstream out;
};

TEST(CalculateStringWidthTest, CountsThreeByteCharactersTwice) {
  const std::pair<const char*, int> cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xc3\xa9", 4},               // é: 2 bytes, 1 column
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // 中文
      {"\xe3\x81\x82"
       "a",
       3},                              // あ + a
      {"\xf0\x9f\x98\x80", 1},          // emoji: 4 bytes, 1 column
      {"\xe0\xa0\x80\xef\xbf\xbf", 4},  // U+0800 and U+FFFF, the range's ends
      {"\xdf\xbf", 1},                  // U+07FF, just below it
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(calculateStringWidth(text), width) << text;
}

TEST_F(TableTest, PadsAllButTheLastColumn) {
  PrintableTable table(out, {"NAME", "STATE"});
  table.Add({"a", "running"});
  table.Print();
  EXPECT_EQ(out.str(),
            "NAME   STATE   \n"
            "a      running   \n");
}

TEST_F(TableTest, MultiLineCellsSpreadOverPhysicalRows) {
  PrintableTable table(out, {"A", "B", "C"});
  table.Add({"x\ny", "z"});
  table.Add({"1", "2\n\n3", "4"});
  table.Print();
  EXPECT_EQ(out.str(),
            "A   B   C   \n"
            "x   z   \n"
            "y       \n"
            "1   2   4   \n"
            "           \n"
            "    3      \n");
}

TEST_F(TableTest, LaterPortionsHaveNoHeaderAndNeverNarrowerColumns) {
  PrintableTable table(out, {"N", "S", "T"});
  table.Add({"long-name", "s", "t"});
  table.Print();
  out.str("");
  table.Add({"b", "state", "t"});
  table.Print();
  EXPECT_EQ(out.str(), "b           state   t   \n");
  out.str("");
  table.Print();
  EXPECT_EQ(out.str(), "");
}

TEST_F(TableTest, WidthsIgnoreColorsAndCountWideCharacters) {
  const std::string plain = [&] {
    PrintableTable table(out, {"NAME", "SIZE", "X"});
    table.Add({"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", "caf\xc3\xa9", "-"});  // 中文字, café
    table.Add({"b", ColorizeBold("big", 34), "-"});
    table.Print();
    return out.str();
  }();
  EXPECT_EQ(plain,
            "NAME     SIZE   X   \n"
            "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97   caf\xc3\xa9   -   \n"
            "b        big    -   \n");

  InitColorSupport(colorEnv("true"));
  out.str("");
  PrintableTable table(out, {"NAME", "SIZE", "X"});
  table.Add({"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", "caf\xc3\xa9", "-"});
  table.Add({"b", ColorizeBold("big", 34), "-"});
  table.Print();
  const std::string colored = out.str();
  EXPECT_EQ(colored.rfind("\x1b[1;38mNAME\x1b[0m     \x1b[1;38mSIZE\x1b[0m", 0), 0u) << colored;
  EXPECT_NE(colored.find("\x1b[1;36mb\x1b[0m        \x1b[1;34mbig\x1b[0m    -   \n"),
            std::string::npos)
      << colored;
  EXPECT_EQ(Decolorize(colored), plain);
}

TEST_F(TableTest, ShortRowsAndHeaderOnlyTables) {
  PrintableTable table(out, {"ONE", "TWO", "THREE"});
  table.Add({"a"});
  table.Add({});
  table.Print();
  EXPECT_EQ(out.str(),
            "ONE   TWO   THREE   \n"
            "a     \n");

  std::ostringstream empty_out;
  PrintableTable empty(empty_out, {"ONLY"});
  empty.Print();
  EXPECT_EQ(empty_out.str(), "ONLY   \n");
}

}  // namespace
}  // namespace oxtel::host::terminal
