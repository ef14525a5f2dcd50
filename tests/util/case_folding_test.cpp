#include "util/case_folding.h"

#include <gtest/gtest.h>

#include "util/strings.h"

namespace oxtel::util {
namespace {

TEST(CaseFoldingTest, EqualFoldCoversAllScripts) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Cirrova", "cIRROVA", true},
      {"Ünïcode", "üNÏCODE", true},
      {"Straße", "STRASSE", true},         // full folding: ß is ss
      {"ΣΑΣ", "σας", true},                // final sigma
      {"ДОБРО", "добро", true},            // Cyrillic
      {"ԱՐԱՐԱՏ", "արարատ", true},          // Armenian
      {"Ᏹ", "ᏹ", true},                  // Cherokee small letters fold to capitals
      {"\U00010400", "\U00010428", true},  // Deseret, beyond the first plane
      {"\U0001E900", "\U0001E922", true},  // Adlam
      {"\u212A", "k", true},               // Kelvin sign
      {"\u0130", "i\u0307", true},         // capital I with dot above
      {"ﬁ", "FI", true},                   // ligature
      {"ǅ", "ǆ", true},                    // title case
      {"Mine", "Mina", false},
      {"ss", "s", false},
      {"ı", "i", false},  // dotless i has no fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(CaseFoldingTest, TablesAreSortedAndComplete) {
  using namespace case_folding;
  ASSERT_GT(kSimpleCount, 1400u);
  ASSERT_GT(kFullCount, 100u);
  for (std::size_t i = 1; i < kSimpleCount; ++i) EXPECT_LT(kSimple[i - 1].from, kSimple[i].from);
  for (std::size_t i = 1; i < kFullCount; ++i) EXPECT_LT(kFull[i - 1].from, kFull[i].from);
  EXPECT_EQ(FoldCase("A\xff"), U"a\uFFFD");
}

}  // namespace
}  // namespace oxtel::util
