// Build-time generator: reads the Unicode Character Database's
// CaseFolding.txt and writes a C++ source holding the case folding as two
// sorted tables, defining the arrays declared in src/util/case_folding.h:
// the common and simple mappings (status C and S) of one character to one,
// and the full mappings (status F) of one character to two or three.
//
// Usage: case_folding_table OUTPUT.cpp CaseFolding.txt

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Mapping {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to;
};

std::string Hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

// One data line "0041; C; 0061; # LATIN CAPITAL LETTER A": false for
// comments and blank lines.
bool ParseLine(const std::string& line, char& status, Mapping& mapping) {
  const std::string data = line.substr(0, line.find('#'));
  std::vector<std::string> fields;
  std::istringstream in(data);
  for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
  if (fields.size() < 3) return false;
  std::istringstream code(fields[0]);
  code >> std::hex >> mapping.from;
  std::istringstream kind(fields[1]);
  kind >> status;
  std::istringstream targets(fields[2]);
  mapping.to.clear();
  for (std::uint32_t target = 0; targets >> std::hex >> target;) mapping.to.push_back(target);
  return !code.fail() && !mapping.to.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: case_folding_table OUTPUT.cpp CaseFolding.txt\n";
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "case_folding_table: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::vector<Mapping> simple;
  std::vector<Mapping> full;
  for (std::string line; std::getline(in, line);) {
    char status = 0;
    Mapping mapping;
    if (!ParseLine(line, status, mapping)) continue;
    if ((status == 'C' || status == 'S') && mapping.to.size() == 1) simple.push_back(mapping);
    if (status == 'F' && mapping.to.size() <= 3) full.push_back(mapping);
  }
  const auto by_code = [](const Mapping& a, const Mapping& b) { return a.from < b.from; };
  std::sort(simple.begin(), simple.end(), by_code);
  std::sort(full.begin(), full.end(), by_code);
  if (simple.size() < 1000) {
    std::cerr << "case_folding_table: " << argv[2] << " holds too few mappings\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated from CaseFolding.txt by tools/case_folding_table.cpp; do not edit.\n"
      << "#include \"util/case_folding.h\"\n\nnamespace oxtel::util::case_folding {\n\n"
      << "const SimpleFold kSimple[] = {\n";
  for (const Mapping& m : simple) out << "    {" << Hex(m.from) << ", " << Hex(m.to[0]) << "},\n";
  out << "};\nconst std::size_t kSimpleCount = " << simple.size() << ";\n\n"
      << "const FullFold kFull[] = {\n";
  for (const Mapping& m : full) {
    out << "    {" << Hex(m.from) << ", {";
    for (std::size_t i = 0; i < 3; ++i) {
      out << (i > 0 ? ", " : "") << (i < m.to.size() ? Hex(m.to[i]) : "0");
    }
    out << "}},\n";
  }
  out << "};\nconst std::size_t kFullCount = " << full.size() << ";\n\n"
      << "}  // namespace oxtel::util::case_folding\n";

  const std::filesystem::path output(argv[1]);
  const std::filesystem::path temporary = output.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) {
      std::cerr << "case_folding_table: cannot write " << temporary.string() << "\n";
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::cerr << "case_folding_table: cannot write " << output.string() << "\n";
    return 1;
  }
  return 0;
}
