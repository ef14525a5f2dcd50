// What the tests of the file helpers on every system and those that need
// POSIX processes, signals and modes (file_helpers_posix_test.cpp) share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/file_helpers/file_helpers.h"
#include "support/system_files.h"
#include "util/os/file_system.h"

namespace oxtel::host::file_helpers {

namespace os = util::os;

// Watches the flush and rename steps of a save ("sync <inode>", "rename
// <inode>": the file each one met) and makes the one it is told to fail.
class WatchedFiles final : public os::FileSystemWrapper {
 public:
  WatchedFiles() : os::FileSystemWrapper(&os::Files()) {}

  std::vector<std::string> steps;
  std::optional<os::Error> fail_sync;
  std::optional<os::Error> fail_rename;
  int fail_write = 0;  // the write (1 for the first) that finds the disk full; 0: none

  os::Status Sync(const os::Handle& file) override {
    steps.push_back("sync " + InodeOf(base().Info(file)));
    if (fail_sync) return os::Fail(*fail_sync);
    return base().Sync(file);
  }
  os::Status Write(const os::Handle& file, std::string_view data) override {
    if (++writes_ == fail_write) return os::Fail(os::ErrorOfKind(os::ErrorKind::kNoSpace));
    return base().Write(file, data);
  }
  os::Status Rename(const std::string& from, const std::string& to, os::RenameMode mode) override {
    steps.push_back("rename " + InodeOf(base().Stat(from, os::Links::kDoNotFollow)));
    if (fail_rename) return os::Fail(*fail_rename);
    return base().Rename(from, to, mode);
  }

  static std::string InodeOf(const os::Result<os::FileInfo>& info) {
    return info ? std::to_string(info->inode) : "?";
  }

 private:
  int writes_ = 0;
};

inline std::size_t EntriesIn(const std::filesystem::path& directory) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(directory), {}));
}

inline std::vector<std::string> FilesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The options of a download's file.
inline AtomicFile::Options PartOptions() {
  AtomicFile::Options options;
  options.tag = "part";
  options.mode = 0644;
  return options;
}

// The permission bits of `path` are `mode`, where the system keeps such
// bits (not on Windows).
inline void ExpectPermissions(const std::string& path, unsigned mode) {
  if (const auto bits = testing::PermissionBits(path)) {
    EXPECT_EQ(*bits, mode) << path;
  }
}

}  // namespace oxtel::host::file_helpers
