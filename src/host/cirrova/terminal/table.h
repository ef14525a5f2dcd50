// A column-aligned text table, printed in portions: the header once, then
// the rows added since the previous Print.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace oxtel::host::terminal {

// Columns that `text` takes on the terminal: each UTF-8 character in
// U+0800..U+FFFF (which covers the CJK ranges) counts 2, every other
// character (4-byte ones included) counts 1; an invalid byte counts as the
// replacement character U+FFFD, so 2. Escape sequences are not skipped:
// callers pass decolorized text. The console spinner erases its frames by
// the same measure.
int calculateStringWidth(std::string_view text);

class Table {
 public:
  virtual ~Table() = default;
  // Queues one row; a cell holding several lines spreads over as many
  // physical rows. REQUIRES: no more cells than the table has headers.
  virtual void Add(std::vector<std::string> cells) = 0;
  // Writes the header (first call only) and the queued rows, then forgets
  // the rows.
  virtual void Print() = 0;
};

// The host's table layout: every cell is followed by three blanks; all but
// the last column are padded to the widest cell seen so far in that column
// (measured without colour sequences); the header is in HeaderColor and the
// first cell of each row in TableContentHeaderColor. Column widths only
// grow, so later portions stay aligned with earlier ones. Write errors are
// ignored. Not thread-safe.
class PrintableTable : public Table {
 public:
  // `writer` must outlive the table.
  PrintableTable(std::ostream& writer, std::vector<std::string> headers);

  void Add(std::vector<std::string> cells) override;
  void Print() override;

 private:
  void widen(const std::vector<std::string>& row);
  std::string cellValue(std::size_t col, const std::string& value) const;

  std::ostream& writer_;
  const std::vector<std::string> headers_;
  bool headerPrinted_ = false;
  std::vector<int> maxSizes_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace oxtel::host::terminal
