#include "sdk/common/file_helpers/file_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace oxtel::sdk::file_helpers {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::size_t EntriesIn(const fs::path& directory) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), {}));
}

TEST(FileHelpersTest, JoinsAndCleansPaths) {
  const std::pair<std::string, std::string> cleaned[] = {
      {"", "."},
      {"a//b/./c/", "a/b/c"},
      {"/../a/..", "/"},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"./", "."},
      {"//x//", "/x"},
      {"C:\\Users\\x", "C:\\Users\\x"},
  };
  for (const auto& [path, want] : cleaned) EXPECT_EQ(CleanPath(path), want) << path;

  EXPECT_EQ(JoinPath({"", ".cirrova"}), ".cirrova");
  EXPECT_EQ(JoinPath({"/home/u/", "./.cirrova", "plugins"}), "/home/u/.cirrova/plugins");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

TEST(FileHelpersTest, ReadsWholeFilesAndTellsMissingOnesApart) {
  TempDir dir;
  const std::string big(200'000, 'x');
  EXPECT_EQ(ReadWholeFile(testing::WriteFile(dir.path() / "big", big)), big);

  const auto missing = ReadWholeFile(dir.Join("nothing/config.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
  EXPECT_EQ(missing.error().message,
            "open " + dir.Join("nothing/config.json") + ": no such file or directory");

  const auto directory = ReadWholeFile(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_FALSE(directory.error().not_found);
  EXPECT_EQ(directory.error().message, "read " + dir.path().string() + ": is a directory");

  EXPECT_TRUE(FileExists(dir.path().string()));
  EXPECT_FALSE(FileExists(dir.Join("nothing")));
}

TEST(FileHelpersTest, AtomicWriteCreatesPrivateFilesAndDirectories) {
  TempDir dir;
  const std::string path = dir.Join("a/b/config.json");
  ASSERT_TRUE(WriteFileAtomic(path, "{}"));
  EXPECT_EQ(testing::ReadFile(path), "{}");
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(ModeOf(dir.Join("a")), 0700);
  EXPECT_EQ(ModeOf(dir.Join("a/b")), 0700);
  EXPECT_EQ(EntriesIn(dir.Join("a/b")), 1u);
}

TEST(FileHelpersTest, AtomicWriteKeepsPermissionBitsAndLinks) {
  TempDir dir;
  const std::string real = testing::WriteFile(dir.path() / "real.json", "old content, longer");
  fs::permissions(real, fs::perms(0640));
  const std::string link = dir.Join("link.json");
  fs::create_symlink("real.json", link);

  ASSERT_TRUE(WriteFileAtomic(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(real), "new");
  EXPECT_EQ(ModeOf(real), 0640);
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(FileHelpersTest, FailedWriteLeavesNoTraces) {
  TempDir dir;
  // A directory in the file's place cannot be replaced.
  testing::WriteFile(dir.path() / "config.json" / "inside", "kept");
  const auto replaced = WriteFileAtomic(dir.Join("config.json"), "new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "rename " + dir.Join("config.json") + ": is a directory");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  // A file in the place of a directory on the way.
  testing::WriteFile(dir.path() / "plain", "x");
  const auto blocked = WriteFileAtomic(dir.Join("plain/sub/config.json"), "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "mkdir " + dir.Join("plain") + ": file exists");
}

TEST(FileHelpersTest, ReportsRefusedAccess) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
  TempDir dir;
  const std::string locked = dir.Join("locked");
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms(0500));
  const auto denied = WriteFileAtomic(locked + "/config.json", "new");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "open " + locked + "/config.json: permission denied");

  const std::string unreadable = testing::WriteFile(dir.path() / "unreadable", "{}");
  fs::permissions(unreadable, fs::perms(0200));
  const auto read = ReadWholeFile(unreadable);
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().not_found);
  EXPECT_EQ(read.error().message, "open " + unreadable + ": permission denied");
}

}  // namespace
}  // namespace oxtel::sdk::file_helpers
