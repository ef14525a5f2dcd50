/*
 * Swaps the process-wide file operations for a wrapper whose Sync fails, and checks that Files()
 * follows the innermost scope and falls back as each scope ends.
 */
#include "util/os/file_system.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace oxtel::util::os {
namespace {

using testing::TempDir;

// Fails every Sync; the rest goes to the real file system.
class FailingSync final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  Status Sync(const Handle&) override { return Fail(ErrorOfKind(ErrorKind::kNoSpace)); }
};

TEST(FileSystemTest, AScopedWrapperChangesOneOperationForItsScope) {
  TempDir dir;
  FileSystem& real = Files();
  EXPECT_EQ(&real, &PlatformFiles());
  FailingSync failing(&real);
  {
    ScopedFileSystem scope(failing);
    EXPECT_EQ(&Files(), &failing);
    auto file = Files().Open(dir.Join("f"), {.access = Access::kWrite, .create = true});
    ASSERT_TRUE(file);
    EXPECT_TRUE(Files().Write(*file, "kept"));
    const auto synced = Files().Sync(*file);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().text, "no space left on device");
    {
      // This wrapper overrides nothing, so Sync goes on to failing and the error shows through
      // both layers.
      FileSystemWrapper inner(&failing);
      ScopedFileSystem nested(inner);
      EXPECT_EQ(&Files(), &inner);
      EXPECT_FALSE(Files().Sync(*file));
    }
    EXPECT_EQ(&Files(), &failing);
  }
  EXPECT_EQ(&Files(), &real);
  // Write went through to the real file system, so the content is there although Sync failed.
  EXPECT_EQ(testing::ReadFile(dir.path() / "f"), "kept");
}

}  // namespace
}  // namespace oxtel::util::os
