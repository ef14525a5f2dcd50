// Elastic-tabstop alignment of tab-separated text, as the help screens use it.
#pragma once

#include <string>
#include <string_view>

namespace oxtel::util::cli {

// Aligns the tab-separated cells of `text` into columns and returns the result.
//
// Every line (ended by "\n") is a list of cells: the text before each tab is
// a cell, and the text after the last tab is the line's trailing text. A
// column block is a run of consecutive lines that all have a tab-terminated
// cell at the same position; each of its cells (empty ones too) is padded to
// max(min_width, widest cell + padding), the width counting UTF-8 characters.
// Columns nest: the blocks of column n+1 are found among the lines of one
// block of column n only, so a line with fewer cells, or without any tab,
// ends the blocks to its right. Trailing texts are never padded and the tabs
// themselves are not written. Text after the last "\n" is copied unchanged.
//
// Padding uses `pad_char`; with '\t' the column width is rounded up to a
// multiple of `tab_width` and padding is written as whole tabs (no padding
// when `tab_width` is 0). REQUIRES: min_width >= 0, padding >= 0, tab_width >= 0.
std::string AlignColumns(std::string_view text, int min_width = 1, int tab_width = 8,
                         int padding = 2, char pad_char = ' ');

}  // namespace oxtel::util::cli
