// The modes of the directories the extraction makes, which only POSIX
// systems have.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugin/archive/work_directory.h"
#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
namespace os = util::os;

// A directory that cannot be opened gives an empty handle instead of an error, so a test that
// needs it asserts on the handle before use.
os::Handle openDirectory(const fs::path& path) {
  auto opened = os::Files().Open(path.string(), {.directory = true});
  return opened ? std::move(*opened) : os::Handle();
}

// A new work directory is private.
TEST(WorkDirectoryTest, AWorkDirectoryIsPrivate) {
  const testing::TempDir tmp;
  const os::Handle destination = openDirectory(tmp.path());
  WorkDirectory work;
  ASSERT_TRUE(MakeWorkDirectory(destination, "dest", WorkStem(std::string("pets")), work));
  struct stat status {};
  ASSERT_EQ(::stat((tmp.path() / work.name).c_str(), &status), 0);
  // The mask drops the file type bits that stat reports with the permissions: a directory's 040700
  // becomes 0700.
  EXPECT_EQ(status.st_mode & 0777, 0700U);
}

// The mode 0700 has no bits for group or others, so a usual umask leaves it whole: with 022, 0700
// & ~022 is still 0700.
TEST(WorkDirectoryTest, ADirectoryMadeBelowADirectoryHasTheModeAskedFor) {
  const testing::TempDir dir;
  const os::Handle root = openDirectory(dir.path());
  ASSERT_TRUE(root);
  ASSERT_TRUE(MakeDirectoryIn(root, "new", 0700));
  struct stat status {};
  ASSERT_EQ(::stat(dir.Join("new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700U);
}

}  // namespace
}  // namespace oxtel::plugin::archive
