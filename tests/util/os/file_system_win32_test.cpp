// What the Windows file system must do beyond the shared contract's tests:
// the steps of an extraction's work directory and of its staged replacement,
// each of them relative to directory handles.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::util::os {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr OpenOptions kDirectory{.directory = true, .follow_link = false};

// A directory made and opened relative to its parent's handle is locked (as
// an extraction's work directory is), against other handles of the same
// process too, until the holder's handle is closed; its handle and its name
// are the same file.
TEST(WindowsFileSystemTest, DirectoryRelativeToAHandleIsLockedAndNamedAsHeld) {
  TempDir dir;
  FileSystem& files = Files();
  auto parent = files.Open(dir.path().string(), kDirectory);
  ASSERT_TRUE(parent) << parent.error().text;
  ASSERT_TRUE(files.MakeDirectoryAt(*parent, "work", 0700));
  auto work = files.OpenAt(*parent, "work", kDirectory);
  ASSERT_TRUE(work) << work.error().text;

  auto locked = files.Lock(*work, LockWait::kWait);
  ASSERT_TRUE(locked) << locked.error().text;
  EXPECT_TRUE(*locked);
  auto again = files.OpenAt(*parent, "work", kDirectory);
  ASSERT_TRUE(again);
  auto tried = files.Lock(*again, LockWait::kTry);
  ASSERT_TRUE(tried) << tried.error().text;
  EXPECT_FALSE(*tried);

  const auto held = files.Info(*work);
  const auto named = files.StatAt(*parent, "work", Links::kDoNotFollow);
  ASSERT_TRUE(held) << held.error().text;
  ASSERT_TRUE(named) << named.error().text;
  EXPECT_EQ(named->type, FileType::kDirectory);
  EXPECT_TRUE(held->SameFile(*named));

  // Closing the holder's handle gives the lock up.
  ASSERT_TRUE(files.Close(*work));
  tried = files.Lock(*again, LockWait::kTry);
  ASSERT_TRUE(tried) << tried.error().text;
  EXPECT_TRUE(*tried);
}

// The staged replacement's renames: a directory and a file moved between
// directory handles, over nothing and over a file, and refused over a name
// that is taken when nothing may be replaced.
TEST(WindowsFileSystemTest, RenamesBetweenDirectoryHandles) {
  TempDir dir;
  FileSystem& files = Files();
  WriteFile(dir.path() / "from" / "tree" / "a.txt", "new");
  WriteFile(dir.path() / "from" / "b.txt", "new b");
  WriteFile(dir.path() / "to" / "b.txt", "old b");
  WriteFile(dir.path() / "to" / "taken.txt", "taken");
  auto from = files.Open(dir.Join("from"), kDirectory);
  auto to = files.Open(dir.Join("to"), kDirectory);
  ASSERT_TRUE(from && to);

  auto moved = files.RenameAt(*from, "tree", *to, "tree", RenameMode::kNoReplace);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(ReadFile(dir.path() / "to" / "tree" / "a.txt"), "new");
  moved = files.RenameAt(*from, "b.txt", *to, "b.txt", RenameMode::kReplace);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(ReadFile(dir.path() / "to" / "b.txt"), "new b");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "from" / "b.txt"));

  const auto refused = files.RenameAt(*to, "b.txt", *to, "taken.txt", RenameMode::kNoReplace);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kExists);
  EXPECT_EQ(ReadFile(dir.path() / "to" / "taken.txt"), "taken");
}

}  // namespace
}  // namespace oxtel::util::os
