#include "support/archive_fixture.h"

#include <nlohmann/json.hpp>

#include "plugin/i18n/i18n.h"
#include "support/subprocess.h"

namespace oxtel::plugin::archive {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::RunBinary;
using oxtel::testing::TempDir;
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

// Python's zipfile writes the archive.
constexpr const char* kMakeZip = R"(
import json, sys, zipfile
spec = json.load(open(sys.argv[2]))
if spec["zip64"]:
    zipfile.ZIP64_LIMIT = 0
    zipfile.ZIP_FILECOUNT_LIMIT = 0
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for e in spec["entries"]:
        info = zipfile.ZipInfo(e["name"], date_time=(2020, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED if e["deflate"] else zipfile.ZIP_STORED
        if "system" in e:
            info.create_system = e["system"]
        z.writestr(info, bytes(e["zeros"]) if e["zeros"] else bytes.fromhex(e["data"]))
        if "attr" in e:  # after writing: writestr fills in zero attributes
            info.external_attr = e["attr"]
)";

}  // namespace

std::string makeZip(const fs::path& archive, const std::vector<ZipEntry>& entries, bool zip64) {
  nlohmann::json spec = {{"zip64", zip64}, {"entries", nlohmann::json::array()}};
  for (const ZipEntry& e : entries) {
    nlohmann::json entry = {
        {"name", e.name}, {"data", toHex(e.data)}, {"zeros", e.zeros}, {"deflate", e.deflate}};
    if (e.attr) entry["attr"] = *e.attr;
    if (e.system) entry["system"] = *e.system;
    spec["entries"].push_back(entry);
  }
  fs::create_directories(archive.parent_path());
  const TempDir work;
  const std::string specFile = WriteFile(work.path() / "spec.json", spec.dump());
  const auto result =
      RunBinary("/usr/bin/python3", {"-c", kMakeZip, archive.string(), specFile}, {});
  EXPECT_EQ(result.status, 0) << result.err;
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
    const std::string relative = fs::relative(item.path(), root).string();
    if (item.is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      tree[relative] = "<dir>";
    } else {
      tree[relative] = ReadFile(item.path());
    }
  }
  return tree;
}

std::string sha256Hex(const std::string& data) {
  const TempDir work;
  const std::string file = WriteFile(work.path() / "data", data);
  const auto result = RunBinary(
      "/usr/bin/python3",
      {"-c",
       "import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())",
       file},
      {});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out.substr(0, 64);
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
