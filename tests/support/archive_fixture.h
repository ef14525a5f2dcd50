// What the extraction's suites share: zip archives written in-process, in
// the layout of the common writers, from a list of entries, a damaged size put into one, a snapshot
// of a tree, and the fixture that runs each test in the English catalogue under a known umask.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace oxtel::plugin::archive {

// The systems an entry's external attributes can come from.
inline constexpr std::uint32_t kUnix = 3;
inline constexpr std::uint32_t kDos = 0;
inline constexpr std::uint32_t kNtfs = 10;

struct ZipEntry {
  std::string name;
  std::string data = {};
  std::size_t zeros = 0;                             // with no `data`: this many zero bytes
  std::optional<std::uint32_t> attr = std::nullopt;  // external attributes as stored
  std::optional<std::uint32_t> system = kUnix;
  bool deflate = false;
};

// Unix mode bits as external attributes.
inline std::uint32_t unixAttr(std::uint32_t mode) { return mode << 16; }

// Writes `entries` as the archive `archive` (its directory made), as
// Python's zipfile lays them out, byte for byte but for the deflated data:
// entries dated 2020-01-01, no data descriptors, ?rw------- as the Unix
// attributes of entries given none; with `zip64` every record that can take
// the 64-bit form does. Returns the archive's path.
std::string makeZip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries,
                    bool zip64 = false);

// Rewrites the uncompressed size the archive declares for the entry `name`,
// in its central directory and in its local header.
void declareSize(const std::filesystem::path& archive, const std::string& name, std::uint32_t size);

// Every file and directory below `root`: relative path (with "/") to content (files)
// or "<dir>" (directories) or "-> target" (symbolic links).
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// The mode of `path` itself (a link not followed): its type (kTypeMask) and
// permission bits as stat(2) gives them. Where the system has no such modes
// (Windows), what std::filesystem reads of them.
inline constexpr unsigned kTypeMask = 0170000;
inline constexpr unsigned kRegular = 0100000;
inline constexpr unsigned kDirectory = 0040000;
inline constexpr unsigned kSymlink = 0120000;
unsigned modeOf(const std::filesystem::path& path);

// Sets the process's umask (none on Windows), returns the one before.
unsigned SetUmask(unsigned mask);

// The SHA-256 of `data` in lower-case hex.
std::string sha256Hex(const std::string& data);

// The working directory of the process, changed for the object's lifetime.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// Texts pass through the English catalogue; modes are checked under a
// known umask. Both are process-wide and put back.
class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  oxtel::testing::TempDir tmp_;

 private:
  unsigned previousUmask_ = 0;
};

}  // namespace oxtel::plugin::archive
