// Build-time generator: compresses each message catalogue into one gzip
// stream and decodes it into a table of entries sorted by id, and writes a
// C++ source that holds both as constant data, defining EmbeddedBlocks(),
// EmbeddedCatalogues() and CataloguePool() of
// src/plugin/resources/embedded_blocks.h. The program translates from the
// tables, so it neither decompresses nor parses anything at start-up.
//
// Usage: embed_catalogues OUTPUT.cpp CATALOGUE.all.json...
//
// The output depends only on the input bytes (no time stamps, a fixed
// compression level, entries sorted by name), so rebuilds are reproducible.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kEntryPrefix = "plugin/i18n/resources/";

using Translations = std::map<std::string, std::string>;

struct Entry {
  std::string name;
  std::string compressed;
  Translations translations;
};

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The member `key` of `object`: an exact match first, otherwise the first
// whose name matches without regard to case, as the program's own catalogue
// reader takes it.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  const auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

// The catalogue's entries by id, read as the program's catalogue reader
// reads them: a later entry with the same id replaces an earlier one, and a
// missing or null translation is empty. Anything the reader would refuse
// fails the build.
bool Decode(const std::string& bytes, Translations& out, std::string& error) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }
  if (!document.is_array()) {
    error = "not a list of translations";
    return false;
  }
  for (std::size_t i = 0; i < document.size(); ++i) {
    const nlohmann::json& object = document[i];
    const std::string where = "entry " + std::to_string(i);
    const nlohmann::json* id = object.is_object() ? Member(object, "id") : nullptr;
    if (id == nullptr || !id->is_string()) {
      error = where + " has no text id";
      return false;
    }
    const nlohmann::json* translation = Member(object, "translation");
    std::string text;
    if (translation != nullptr && !translation->is_null()) {
      if (!translation->is_string()) {
        error = where + " has no text translation";
        return false;
      }
      text = translation->get<std::string>();
    }
    out.insert_or_assign(id->get<std::string>(), std::move(text));
  }
  return true;
}

// Every distinct text once, in first-use order; gives each its offset.
class Pool {
 public:
  std::uint32_t Add(const std::string& text) {
    const auto [it, added] = offsets_.try_emplace(text, static_cast<std::uint32_t>(bytes_.size()));
    if (added) bytes_ += text;
    return it->second;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::map<std::string, std::uint32_t> offsets_;
  std::string bytes_;
};

bool ReadWhole(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return !in.bad();
}

// A single RFC 1952 member. zlib writes a header with no name and no time
// stamp when none is set, which keeps the output reproducible.
bool Gzip(const std::string& plain, std::string& out, std::string& error) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    error = "deflateInit2 failed";
    return false;
  }
  std::vector<unsigned char> input(plain.begin(), plain.end());
  stream.next_in = input.data();
  stream.avail_in = static_cast<uInt>(input.size());
  out.clear();
  unsigned char chunk[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    result = deflate(&stream, Z_FINISH);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
  }
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    error = stream.msg != nullptr ? stream.msg : "deflate failed";
    return false;
  }
  return true;
}

std::string CString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

void AppendBytes(std::string& out, const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    out += j % 16 == 0 ? "\n    " : " ";
    const auto byte = static_cast<unsigned char>(bytes[j]);
    out += "0x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    out += ',';
  }
}

std::string Render(const std::vector<Entry>& entries) {
  std::string out =
      "// Generated by tools/embed_catalogues.cpp from src/plugin/i18n/resources. Do not edit.\n"
      "#include \"plugin/resources/embedded_blocks.h\"\n\n"

      "namespace oxtel::plugin::resources {\n"
      "namespace {\n\n";
  Pool pool;
  std::string tables;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += "// " + entries[i].name + "\n";
    out += "constexpr unsigned char kBlock" + std::to_string(i) + "[] = {";
    AppendBytes(out, entries[i].compressed);
    out += "\n};\n\n";

    if (entries[i].translations.empty()) continue;  // no empty arrays
    tables += "// " + entries[i].name + "\n";
    tables += "constexpr CatalogueEntry kEntries" + std::to_string(i) + "[] = {\n";
    for (const auto& [id, translation] : entries[i].translations) {
      tables += "    {" + std::to_string(pool.Add(id)) + ", " + std::to_string(id.size()) + ", " +
                std::to_string(pool.Add(translation)) + ", " + std::to_string(translation.size()) +
                "},\n";
    }
    tables += "};\n\n";
  }
  // A pool that is never empty keeps the array well-formed.
  out += "constexpr unsigned char kPool[] = {";
  AppendBytes(out, pool.bytes() + '\0');
  out += "\n};\n\n";
  out += tables;
  out += "constexpr EmbeddedBlock kBlocks[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string block = "kBlock" + std::to_string(i);
    out += "    {" + CString(entries[i].name) + ", " + block + ", sizeof " + block + "},\n";
  }
  out += "};\n\n";
  out += "constexpr EmbeddedCatalogue kCatalogues[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t count = entries[i].translations.size();
    const std::string table = count == 0 ? "nullptr" : "kEntries" + std::to_string(i);
    out +=
        "    {" + CString(entries[i].name) + ", " + table + ", " + std::to_string(count) + "},\n";
  }
  out +=
      "};\n\n"
      "}  // namespace\n\n"
      "std::span<const EmbeddedBlock> EmbeddedBlocks() { return kBlocks; }\n\n"
      "std::span<const EmbeddedCatalogue> EmbeddedCatalogues() { return kCatalogues; }\n\n"
      "std::string_view CataloguePool() {\n"
      "  return {reinterpret_cast<const char*>(kPool), sizeof kPool - 1};\n"
      "}\n\n"
      "}  // namespace oxtel::plugin::resources\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: embed_catalogues OUTPUT.cpp CATALOGUE.all.json...\n";
    return 2;
  }
  std::vector<Entry> entries;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::string plain;
    if (!ReadWhole(path, plain)) {
      std::cerr << "embed_catalogues: cannot read " << path.string() << "\n";
      return 1;
    }
    Entry entry{kEntryPrefix + path.filename().generic_string(), {}, {}};
    std::string error;
    if (!Gzip(plain, entry.compressed, error)) {
      std::cerr << "embed_catalogues: cannot compress " << path.string() << ": " << error << "\n";
      return 1;
    }
    if (!Decode(plain, entry.translations, error)) {
      std::cerr << "embed_catalogues: cannot read the catalogue " << path.string() << ": " << error
                << "\n";
      return 1;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].name == entries[i - 1].name) {
      std::cerr << "embed_catalogues: duplicate entry " << entries[i].name << "\n";
      return 1;
    }
  }

  // Written through a temporary file so that an interrupted run never leaves
  // a half-written source that a later build would take as up to date.
  const std::filesystem::path output(argv[1]);
  const std::filesystem::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Render(entries);
    if (!out.flush()) {
      std::cerr << "embed_catalogues: cannot write " << temporary.string() << "\n";
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::cerr << "embed_catalogues: cannot write " << output.string() << ": " << error.message()
              << "\n";
    return 1;
  }
  return 0;
}
