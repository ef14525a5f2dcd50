// Unicode case folding over the whole of Unicode, from tables generated at
// build time out of the Unicode Character Database (CaseFolding.txt).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace oxtel::util::case_folding {

// One character folding to one (status C and S), e.g. U+0041 -> U+0061.
struct SimpleFold {
  char32_t from;
  char32_t to;
};
// One character folding to two or three (status F), e.g. U+00DF -> "ss";
// unused places are 0.
struct FullFold {
  char32_t from;
  char32_t to[3];
};

// Sorted by `from`; defined by the generated source.
extern const SimpleFold kSimple[];
extern const std::size_t kSimpleCount;
extern const FullFold kFull[];
extern const std::size_t kFullCount;

}  // namespace oxtel::util::case_folding

namespace oxtel::util {

// The simple case folding of `rune` (one character for one), or `rune`
// itself when it has none: U+0041 -> U+0061, but U+00DF stays U+00DF.
char32_t FoldSimple(char32_t rune);

// Appends the full case folding of `rune` to `out`: its full mapping when it
// has one, else its simple mapping, else the character itself.
void AppendFolded(std::u32string& out, char32_t rune);

// The full case folding of UTF-8 `text`; invalid bytes fold to U+FFFD.
std::u32string FoldCase(std::string_view text);

}  // namespace oxtel::util
