#include "host/cirrova/terminal/table.h"

#include <algorithm>
#include <utility>

#include "host/cirrova/terminal/color.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::host::terminal {

int calculateStringWidth(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    const util::DecodedRune decoded = util::DecodeRune(text);
    width += (decoded.rune >= 0x800 && decoded.rune <= 0xFFFF) ? 2 : 1;
    text.remove_prefix(decoded.size);
  }
  return width;
}

PrintableTable::PrintableTable(std::ostream& writer, std::vector<std::string> headers)
    : writer_(writer), headers_(std::move(headers)), maxSizes_(headers_.size(), 0) {}

void PrintableTable::Add(std::vector<std::string> cells) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(cells.size());
  std::size_t height = 0;
  for (const std::string& cell : cells) {
    lines.push_back(util::Split(cell, "\n"));
    height = std::max(height, lines.back().size());
  }
  for (std::size_t i = 0; i < height; ++i) {
    std::vector<std::string> row;
    row.reserve(lines.size());
    for (auto& cell : lines) row.push_back(i < cell.size() ? std::move(cell[i]) : std::string());
    rows_.push_back(std::move(row));
  }
}

void PrintableTable::widen(const std::vector<std::string>& row) {
  // Cells beyond the headers have no width slot; they are printed unpadded.
  const std::size_t count = std::min(row.size(), maxSizes_.size());
  for (std::size_t i = 0; i < count; ++i) {
    maxSizes_[i] = std::max(maxSizes_[i], calculateStringWidth(Decolorize(row[i])));
  }
}

std::string PrintableTable::cellValue(std::size_t col, const std::string& value) const {
  std::string cell = value;
  if (col + 1 < headers_.size()) {
    const int width = calculateStringWidth(Decolorize(value));
    if (width < maxSizes_[col]) cell.append(static_cast<std::size_t>(maxSizes_[col] - width), ' ');
  }
  cell += "   ";
  return cell;
}

void PrintableTable::Print() {
  for (const auto& row : rows_) widen(row);
  widen(headers_);

  std::string out;
  if (!headerPrinted_) {
    for (std::size_t col = 0; col < headers_.size(); ++col) {
      out += cellValue(col, HeaderColor(headers_[col]));
    }
    out += '\n';
    headerPrinted_ = true;
  }
  for (const auto& row : rows_) {
    for (std::size_t col = 0; col < row.size(); ++col) {
      out += cellValue(col, col == 0 ? TableContentHeaderColor(row[col]) : row[col]);
    }
    out += '\n';
  }
  rows_.clear();

  writer_.write(out.data(), static_cast<std::streamsize>(out.size()));
  writer_.flush();
}

}  // namespace oxtel::host::terminal
