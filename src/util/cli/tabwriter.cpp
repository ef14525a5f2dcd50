/*
 * Text is cut into lines of cells, and a recursive walk then lays out the columns from left to
 * right. The widths of the columns enclosing the current lines form a stack, and a line is written
 * once the stack covers its columns. Cells are views into the caller's text, so that text must
 * outlive the layout.
 */
#include "util/cli/tabwriter.h"

#include <algorithm>
#include <vector>

#include "util/utf8.h"

namespace oxtel::util::cli {
namespace {

struct Cell {
  std::string_view text;
  int width = 0;  // in UTF-8 characters
};
// All tab-terminated cells of a line followed by its trailing text, so a line
// always has at least one cell and its last cell never belongs to a column.
using Line = std::vector<Cell>;

int CharacterCount(std::string_view text) {
  int count = 0;
  // Steps by decoded characters rather than bytes, so a two-byte "é" adds 1 to the width.
  for (std::size_t at = 0; at < text.size(); at += DecodeRune(text.substr(at)).size) ++count;
  return count;
}

std::vector<Line> SplitCells(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // `text` must be empty or end in a newline: without one, `end + 1` would wrap to 0 and restart
    // the scan.
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    Line cells;
    std::size_t cell_start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', cell_start);
      // Without a further tab the count is huge and substr clamps it to the rest of the line;
      // "a\t" thus gives "a" and an empty trailing cell.
      const std::string_view cell = line.substr(cell_start, tab - cell_start);
      cells.push_back({cell, CharacterCount(cell)});
      if (tab == std::string_view::npos) break;
      cell_start = tab + 1;
    }
    lines.push_back(std::move(cells));
    start = end + 1;
  }
  return lines;
}

class Aligner {
 public:
  Aligner(const std::vector<Line>& lines, int min_width, int tab_width, int padding, char pad_char)
      : lines_(lines),
        min_width_(min_width),
        tab_width_(tab_width),
        padding_(padding),
        pad_char_(pad_char) {}

  std::string Run() {
    Format(0, lines_.size());
    return std::move(out_);
  }

 private:
  bool HasColumnCell(std::size_t line, std::size_t column) const {
    return column + 1 < lines_[line].size();
  }

  // Lays out lines [first, last), whose columns left of widths_.size() are
  // already measured: each block of the next column is measured and the
  // lines inside it are laid out recursively.
  void Format(std::size_t first, std::size_t last) {
    // With the defaults, "a\tb\tc" and "d\te" share a first column of width 3, but only the first
    // line enters the second column's block.
    const std::size_t column = widths_.size();
    std::size_t written = first;
    std::size_t at = first;
    while (at < last) {
      if (!HasColumnCell(at, column)) {
        ++at;
        continue;
      }
      // Lines before the block go out first, since the recursion below writes the block itself.
      WriteLines(written, at);
      const std::size_t block_start = at;
      int width = min_width_;
      for (; at < last && HasColumnCell(at, column); ++at) {
        width = std::max(width, lines_[at][column].width + padding_);
      }
      widths_.push_back(width);
      Format(block_start, at);
      widths_.pop_back();
      written = at;
    }
    WriteLines(written, last);
  }

  void WriteLines(std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const Line& line = lines_[i];
      for (std::size_t j = 0; j < line.size(); ++j) {
        out_ += line[j].text;
        // Lines here have a tab-terminated cell for each width on the stack, so the trailing text
        // is never padded.
        if (j < widths_.size()) Pad(line[j].width, widths_[j]);
      }
      out_ += '\n';
    }
  }

  void Pad(int text_width, int cell_width) {
    if (pad_char_ != '\t') {
      // Cannot go negative, because the width includes this cell's text plus a padding of at least
      // 0.
      out_.append(static_cast<std::size_t>(cell_width - text_width), pad_char_);
      return;
    }
    if (tab_width_ == 0) return;
    // With tab width 8, a column of 10 becomes 16; text of width 3 then needs (16 - 3 + 7) / 8 = 2
    // tabs.
    cell_width = (cell_width + tab_width_ - 1) / tab_width_ * tab_width_;
    const int tabs = (cell_width - text_width + tab_width_ - 1) / tab_width_;
    out_.append(static_cast<std::size_t>(tabs), '\t');
  }

  const std::vector<Line>& lines_;
  const int min_width_;
  const int tab_width_;
  const int padding_;
  const char pad_char_;
  std::vector<int> widths_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view text, int min_width, int tab_width, int padding,
                         char pad_char) {
  const std::size_t last_newline = text.rfind('\n');
  const std::size_t body_size = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const std::vector<Line> lines = SplitCells(text.substr(0, body_size));
  std::string out = Aligner(lines, min_width, tab_width, padding, pad_char).Run();
  out += text.substr(body_size);
  return out;
}

}  // namespace oxtel::util::cli
