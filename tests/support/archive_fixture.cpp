#include "support/archive_fixture.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <system_error>

#include "plugin/i18n/i18n.h"

namespace oxtel::plugin::archive {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::WriteFile;

namespace {

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Little-endian fields, as zip records hold them.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

std::string deflateRaw(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// One entry as written: what its central directory record repeats.
struct Written {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t offset = 0;
  bool bigSizes = false;  // the sizes stand in a zip64 extra field
  std::uint32_t system = kUnix;
  std::uint32_t attr = 0;
};

constexpr std::uint16_t kVersion = 20;                               // deflate
constexpr std::uint16_t kZip64Version = 45;                          // zip64 records
constexpr std::uint16_t kDosDate = (2020 - 1980) << 9 | 1 << 5 | 1;  // 2020-01-01 00:00
constexpr std::uint32_t kNoSize = 0xFFFFFFFF;
constexpr std::uint16_t kUtf8Name = 0x800;

}  // namespace

// With `zip64`, the 64-bit forms are the local and central sizes of every
// entry that has data, every central offset but 0, and the end records.
std::string makeZip(const fs::path& archive, const std::vector<ZipEntry>& entries, bool zip64) {
  std::string bytes;
  std::vector<Written> written;
  for (const ZipEntry& e : entries) {
    const std::string data = e.data.empty() ? std::string(e.zeros, '\0') : e.data;
    Written w;
    w.name = e.name.substr(0, e.name.find('\0'));
    if (std::any_of(w.name.begin(), w.name.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      w.flags = kUtf8Name;
    }
    w.method = e.deflate ? Z_DEFLATED : 0;
    w.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const std::string stored = e.deflate ? deflateRaw(data) : data;
    w.size = data.size();
    w.compressedSize = stored.size();
    w.offset = bytes.size();
    w.bigSizes = zip64 && (w.size > 0 || w.compressedSize > 0);
    w.system = e.system.value_or(kUnix);
    w.attr = e.attr.value_or(0600u << 16);

    put(bytes, 0x04034B50, 4);
    put(bytes, w.bigSizes ? kZip64Version : kVersion, 2);
    put(bytes, w.flags, 2);
    put(bytes, w.method, 2);
    put(bytes, 0, 2);
    put(bytes, kDosDate, 2);
    put(bytes, w.crc, 4);
    put(bytes, w.bigSizes ? kNoSize : w.compressedSize, 4);
    put(bytes, w.bigSizes ? kNoSize : w.size, 4);
    put(bytes, w.name.size(), 2);
    put(bytes, w.bigSizes ? 20 : 0, 2);
    bytes += w.name;
    if (w.bigSizes) {
      put(bytes, 1, 2);
      put(bytes, 16, 2);
      put(bytes, w.size, 8);
      put(bytes, w.compressedSize, 8);
    }
    bytes += stored;
    written.push_back(std::move(w));
  }

  const std::uint64_t directoryOffset = bytes.size();
  for (const Written& w : written) {
    std::vector<std::uint64_t> extra;
    if (w.bigSizes) extra.insert(extra.end(), {w.size, w.compressedSize});
    const bool bigOffset = zip64 && w.offset > 0;
    if (bigOffset) extra.push_back(w.offset);
    const std::uint16_t version = extra.empty() ? kVersion : kZip64Version;
    put(bytes, 0x02014B50, 4);
    put(bytes, version, 1);
    put(bytes, w.system, 1);
    put(bytes, version, 2);
    put(bytes, w.flags, 2);
    put(bytes, w.method, 2);
    put(bytes, 0, 2);
    put(bytes, kDosDate, 2);
    put(bytes, w.crc, 4);
    put(bytes, w.bigSizes ? kNoSize : w.compressedSize, 4);
    put(bytes, w.bigSizes ? kNoSize : w.size, 4);
    put(bytes, w.name.size(), 2);
    put(bytes, extra.empty() ? 0 : 4 + 8 * extra.size(), 2);
    put(bytes, 0, 2);  // comment
    put(bytes, 0, 2);  // disk
    put(bytes, 0, 2);  // internal attributes
    put(bytes, w.attr, 4);
    put(bytes, bigOffset ? kNoSize : w.offset, 4);
    bytes += w.name;
    if (!extra.empty()) {
      put(bytes, 1, 2);
      put(bytes, 8 * extra.size(), 2);
      for (const std::uint64_t value : extra) put(bytes, value, 8);
    }
  }

  const std::uint64_t directoryEnd = bytes.size();
  const std::uint64_t directorySize = directoryEnd - directoryOffset;
  const std::uint64_t count = written.size();
  if (zip64 && (count > 0 || directoryOffset > 0 || directorySize > 0)) {
    put(bytes, 0x06064B50, 4);
    put(bytes, 44, 8);
    put(bytes, kZip64Version, 2);
    put(bytes, kZip64Version, 2);
    put(bytes, 0, 4);
    put(bytes, 0, 4);
    put(bytes, count, 8);
    put(bytes, count, 8);
    put(bytes, directorySize, 8);
    put(bytes, directoryOffset, 8);
    put(bytes, 0x07064B50, 4);
    put(bytes, 0, 4);
    put(bytes, directoryEnd, 8);
    put(bytes, 1, 4);
  }
  put(bytes, 0x06054B50, 4);
  put(bytes, 0, 2);
  put(bytes, 0, 2);
  put(bytes, count, 2);
  put(bytes, count, 2);
  put(bytes, directorySize, 4);
  put(bytes, directoryOffset, 4);
  put(bytes, 0, 2);  // comment

  fs::create_directories(archive.parent_path());
  WriteFile(archive, bytes);
  return archive.string();
}

void declareSize(const fs::path& archive, const std::string& name, std::uint32_t size) {
  std::string bytes = ReadFile(archive);
  const auto byteAt = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at)));
  };
  const auto u16 = [&](std::size_t at) { return byteAt(at) | byteAt(at + 1) << 8; };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
  };
  const std::size_t end = bytes.rfind(std::string("PK\5\6", 4));
  ASSERT_NE(end, std::string::npos);
  std::size_t at = u32(end + 16);
  bool found = false;
  for (std::uint32_t i = 0, count = u16(end + 10); i < count; ++i) {
    const std::size_t nameLength = u16(at + 28);
    if (bytes.substr(at + 46, nameLength) == name) {
      put32(at + 24, size);
      put32(u32(at + 42) + 22, size);
      found = true;
    }
    at += 46 + nameLength + u16(at + 30) + u16(at + 32);
  }
  ASSERT_TRUE(found) << name;
  WriteFile(archive, bytes);
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::u8string name = fs::relative(item.path(), root).generic_u8string();
    const std::string relative(name.begin(), name.end());
    if (item.is_symlink()) {
      const std::u8string target = fs::read_symlink(item.path()).generic_u8string();
      tree[relative] = "-> " + std::string(target.begin(), target.end());
    } else if (item.is_directory()) {
      tree[relative] = "<dir>";
    } else {
      tree[relative] = ReadFile(item.path());
    }
  }
  return tree;
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return toHex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

void UnzipTest::SetUp() {
  i18n::T.Set(*i18n::initWithLocale("en_US"));
  previousUmask_ = SetUmask(022);
}

void UnzipTest::TearDown() {
  SetUmask(previousUmask_);
  i18n::T.Set({});
}

}  // namespace oxtel::plugin::archive
