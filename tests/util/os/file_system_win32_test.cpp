// What the Windows file system must do beyond the shared contract's tests:
// the steps of an extraction's work directory and of its staged replacement,
// each of them relative to directory handles.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::util::os {
namespace {

using testing::TempDir;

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

}  // namespace
}  // namespace oxtel::util::os
