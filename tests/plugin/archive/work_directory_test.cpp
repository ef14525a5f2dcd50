#include "plugin/archive/work_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
using sdk::file_helpers::FileDescriptor;

FileDescriptor openDirectory(const fs::path& path) {
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A new work directory is private, named by the stem and 16 hexadecimal
// digits, guarded against signals and locked, so that a sweep (of this run
// or another) leaves it alone; once it is closed, the next sweep of the same
// stem takes it, and nothing of another name.
TEST(WorkDirectoryTest, ASweepTakesOnlyUnlockedWorkDirectoriesOfItsName) {
  const testing::TempDir tmp;
  const FileDescriptor destination = openDirectory(tmp.path());
  const std::string stem = WorkStem(std::string("pets"));
  EXPECT_EQ(stem, ".oxtel-unzip-pets.");
  EXPECT_EQ(WorkStem(std::nullopt), ".oxtel-unzip-.");
  EXPECT_EQ(WorkStem(std::string(300, 'n')), ".oxtel-unzip-" + std::string(200, 'n') + ".");

  std::string abandoned;
  {
    WorkDirectory work;
    ASSERT_TRUE(MakeWorkDirectory(destination.get(), "dest", stem, work));
    EXPECT_TRUE(std::regex_match(work.name, std::regex(R"(\.oxtel-unzip-pets\.[0-9a-f]{16})")));
    EXPECT_TRUE(work.guard && work.guard->guarded());
    struct stat status {};
    ASSERT_EQ(::stat((tmp.path() / work.name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    fs::create_directories(tmp.path() / work.name / "tree/inner");

    SweepAbandoned(destination.get(), stem);
    EXPECT_TRUE(fs::exists(tmp.path() / work.name / "tree/inner"));
    abandoned = work.name;
    work.guard->Release();  // as if killed: nothing removes it
  }
  fs::create_directory(tmp.path() / ".oxtel-unzip-cats.0123456789abcdef");
  fs::create_directory(tmp.path() / ".oxtel-unzip-pets.0123");
  fs::create_directory(tmp.path() / "pets");

  SweepAbandoned(destination.get(), stem);
  EXPECT_FALSE(fs::exists(tmp.path() / abandoned));
  EXPECT_TRUE(fs::exists(tmp.path() / ".oxtel-unzip-cats.0123456789abcdef"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".oxtel-unzip-pets.0123"));
  EXPECT_TRUE(fs::exists(tmp.path() / "pets"));
}

TEST(WorkDirectoryTest, NamesExistenceAndTheDestination) {
  const testing::TempDir tmp;
  fs::create_directory(tmp.path() / "d");
  fs::create_symlink("missing", tmp.path() / "link");
  const FileDescriptor dir = openDirectory(tmp.path());
  auto names = NamesIn(dir.get(), "shown");
  ASSERT_TRUE(names) << names.error();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"d", "link"}));
  EXPECT_TRUE(Exists(dir.get(), "link"));
  EXPECT_FALSE(Exists(dir.get(), "missing"));

  auto absent = OpenDestination((tmp.path() / "new").string());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  std::vector<std::string> made;
  auto created = CreateDestination((tmp.path() / "new/sdk").string(), made);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  EXPECT_EQ(made, (std::vector<std::string>{(tmp.path() / "new").string(),
                                            (tmp.path() / "new/sdk").string()}));
}

}  // namespace
}  // namespace oxtel::plugin::archive
