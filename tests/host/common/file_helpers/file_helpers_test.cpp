#include "host/common/file_helpers/file_helpers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/common/file_helpers/file_helpers_fixture.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::host::file_helpers {
namespace {

namespace fs = std::filesystem;
namespace os = util::os;
using testing::TempDir;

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
  EXPECT_EQ(ReadWholeFile(testing::WriteFile(dir.path() / "empty", "")), "");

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

TEST(FileHelpersTest, MakesDirectoriesAndTellsWhichItMade) {
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  std::vector<std::string> made = {"earlier"};
  ASSERT_TRUE(MakeDirectories(dir.Join("a/b/c"), 0700, &made));
  EXPECT_EQ(made, (std::vector<std::string>{"earlier", dir.Join("a/b"), dir.Join("a/b/c")}));
  ExpectPermissions(dir.Join("a/b"), 0700);
  ExpectPermissions(dir.Join("a/b/c"), 0700);

  // What exists is not made again, through a link too.
  // (Links where the system makes them.)
  if (testing::MakeSymbolicLink(dir.Join("a"), dir.path() / "link", testing::LinkTo::kDirectory)) {
    ASSERT_TRUE(MakeDirectories(dir.Join("link/b/c"), 0700, &made));
    EXPECT_EQ(made.size(), 3u);
  }

  testing::WriteFile(dir.path() / "plain", "x");
  std::vector<std::string> blockers = {"plain"};
  if (testing::MakeSymbolicLink(dir.Join("nowhere"), dir.path() / "dangling"))
    blockers.push_back("dangling");
  for (const std::string& blocker : blockers) {
    const auto blocked = MakeDirectories(dir.Join(blocker + "/sub"), 0700, &made);
    ASSERT_FALSE(blocked) << blocker;
    EXPECT_EQ(blocked.error().path, dir.Join(blocker));
    EXPECT_EQ(blocked.error().error.kind, util::os::ErrorKind::kExists);
    EXPECT_EQ(blocked.error().message, "mkdir " + dir.Join(blocker) + ": file exists");
  }
  EXPECT_EQ(made.size(), 3u);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(FileHelpersTest, FailedWriteLeavesNoTraces) {
  TempDir dir;
  // A directory in the file's place cannot be replaced.
  testing::WriteFile(dir.path() / "config.json" / "inside", "kept");
  const auto replaced = WriteFileAtomic(dir.Join("config.json"), "new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "rename " + dir.Join("config.json") + ": is a directory");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  // A file in the place of a directory on the way.
  testing::WriteFile(dir.path() / "plain", "x");
  const auto blocked = WriteFileAtomic(dir.Join("plain/sub/config.json"), "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "mkdir " + dir.Join("plain") + ": file exists");
}

// A failed flush, a disk full at the third write of a file written in
// pieces, a refused rename: the target keeps its old content and no
// temporary file is left.
TEST(FileHelpersTest, AFailedStepKeepsTheOldContent) {
  TempDir dir;
  const std::string path = testing::WriteFile(dir.path() / "config.json", "old");
  const struct {
    const char* what;
    void (*arrange)(WatchedFiles&);
    std::string error;
  } cases[] = {
      {"sync", [](WatchedFiles& f) { f.fail_sync = os::ErrorFromNumber(EIO); },
       "sync " + path + ": input/output error"},
      {"write", [](WatchedFiles& f) { f.fail_write = 3; },
       "write " + path + ": no space left on device"},
      {"rename",
       [](WatchedFiles& f) { f.fail_rename = os::ErrorOfKind(os::ErrorKind::kPermission); },
       "rename " + path + ": permission denied"},
  };
  for (const auto& c : cases) {
    WatchedFiles files;
    c.arrange(files);
    os::ScopedFileSystem scope(files);
    util::Status saved;
    {
      AtomicFile file(path, {.tag = "tmp", .mode = 0600, .sync = true, .describe = {}});
      saved = file.Open();
      for (const char* piece : {"n", "e", "w"}) {
        if (saved) saved = file.Write(piece);
      }
      if (saved) saved = file.Commit();
      // A failed Write leaves the file to its owner; a failed Commit removes it.
      EXPECT_EQ(FilesIn(dir.path()).size(), std::string_view(c.what) == "write" ? 2u : 1u);
    }
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().message, c.error);
    EXPECT_EQ(testing::ReadFile(path), "old") << c.what;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"config.json"}) << c.what;
  }

  // The same for the whole-file save.
  WatchedFiles files;
  files.fail_sync = os::ErrorFromNumber(EIO);
  os::ScopedFileSystem scope(files);
  const auto saved = WriteFileAtomic(path, "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "sync " + path + ": input/output error");
  EXPECT_EQ(testing::ReadFile(path), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFileTest, ARefusedOrUncommittedFileLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string target = testing::WriteFile(dir.path() / "pets.zip", "old");
  std::string checked;
  {
    AtomicFile file(target, PartOptions());
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("new"));
    const auto committed = file.Commit([&](const std::string& path) -> util::Status {
      checked = testing::ReadFile(path);
      return util::Fail("not a zip archive");
    });
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message, "not a zip archive");
  }
  EXPECT_EQ(checked, "new");
  {
    AtomicFile file(target, PartOptions());
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("new"));
  }
  EXPECT_EQ(testing::ReadFile(target), "old");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"pets.zip"});

  AtomicFile file(target, PartOptions());
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("new"));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(testing::ReadFile(target), "new");
  ExpectPermissions(target, 0644);
}

}  // namespace
}  // namespace oxtel::host::file_helpers
