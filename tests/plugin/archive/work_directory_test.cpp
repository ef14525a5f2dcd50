#include "plugin/archive/work_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
namespace os = util::os;

os::Handle openDirectory(const fs::path& path) {
  auto opened = os::Files().Open(path.string(), {.directory = true});
  return opened ? std::move(*opened) : os::Handle();
}

// A new work directory is named by the stem and 16 hexadecimal
// digits, guarded against signals and locked, so that a sweep (of this run
// or another) leaves it alone; once it is closed, the next sweep of the same
// stem takes it, and nothing of another name.
TEST(WorkDirectoryTest, ASweepTakesOnlyUnlockedWorkDirectoriesOfItsName) {
  const testing::TempDir tmp;
  const os::Handle destination = openDirectory(tmp.path());
  const std::string stem = WorkStem(std::string("pets"));
  EXPECT_EQ(stem, ".oxtel-unzip-pets.");
  EXPECT_EQ(WorkStem(std::nullopt), ".oxtel-unzip-.");
  EXPECT_EQ(WorkStem(std::string(300, 'n')), ".oxtel-unzip-" + std::string(200, 'n') + ".");

  std::string abandoned;
  {
    WorkDirectory work;
    ASSERT_TRUE(MakeWorkDirectory(destination, "dest", stem, work));
    EXPECT_TRUE(std::regex_match(work.name, std::regex(R"(\.oxtel-unzip-pets\.[0-9a-f]{16})")));
    EXPECT_TRUE(work.guard && work.guard->guarded());
    fs::create_directories(tmp.path() / work.name / "tree/inner");

    SweepAbandoned(destination, stem);
    EXPECT_TRUE(fs::exists(tmp.path() / work.name / "tree/inner"));
    abandoned = work.name;
    work.guard->Release();  // as if killed: nothing removes it
  }
  fs::create_directory(tmp.path() / ".oxtel-unzip-cats.0123456789abcdef");
  fs::create_directory(tmp.path() / ".oxtel-unzip-pets.0123");
  fs::create_directory(tmp.path() / "pets");

  SweepAbandoned(destination, stem);
  EXPECT_FALSE(fs::exists(tmp.path() / abandoned));
  EXPECT_TRUE(fs::exists(tmp.path() / ".oxtel-unzip-cats.0123456789abcdef"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".oxtel-unzip-pets.0123"));
  EXPECT_TRUE(fs::exists(tmp.path() / "pets"));
}

TEST(WorkDirectoryTest, NamesExistenceAndTheDestination) {
  const testing::TempDir tmp;
  fs::create_directory(tmp.path() / "d");
  // A link that names nothing exists as itself, where links can be made.
  const bool linked = testing::MakeSymbolicLink("missing", tmp.path() / "link");
  const os::Handle dir = openDirectory(tmp.path());
  auto names = NamesIn(dir, "shown");
  ASSERT_TRUE(names) << names.error().message;
  std::sort(names->begin(), names->end());
  std::vector<std::string> expected = {"d"};
  if (linked) expected.push_back("link");
  EXPECT_EQ(*names, expected);
  EXPECT_EQ(Exists(dir, "link"), linked);
  EXPECT_FALSE(Exists(dir, "missing"));

  auto absent = OpenDestination((tmp.path() / "new").string());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  std::vector<std::string> made;
  auto created = CreateDestination((tmp.path() / "new/sdk").string(), made);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(*created);
  EXPECT_EQ(made, (std::vector<std::string>{(tmp.path() / "new").string(),
                                            (tmp.path() / "new/sdk").string()}));
}

// Made and opened relative to a directory, a directory is never reached
// through a symbolic link, not even one leading nowhere.
TEST(WorkDirectoryTest, MakesDirectoriesBelowADirectoryWithoutFollowingLinks) {
  const testing::TempDir dir;
  const os::Handle root = openDirectory(dir.path());
  ASSERT_TRUE(root);
  const auto made = MakeDirectoryIn(root, "new", 0700);
  ASSERT_TRUE(made);
  const auto again = MakeDirectoryIn(root, "new", 0700);
  ASSERT_TRUE(again);
  EXPECT_TRUE(os::Files().Info(*made)->SameFile(*os::Files().Info(*again)));

  fs::create_directory(dir.path() / "target");
  // Where no symbolic link can be made, a file alone is in the way.
  std::vector<std::string> blocking = {"plain"};
  if (testing::MakeSymbolicLink(dir.Join("target"), dir.path() / "link",
                                testing::LinkTo::kDirectory) &&
      testing::MakeSymbolicLink(dir.Join("nowhere"), dir.path() / "dangling")) {
    blocking = {"link", "dangling", "plain"};
  }
  testing::WriteFile(dir.path() / "plain", "x");
  for (const std::string& name : blocking) {
    const auto opened = OpenDirectoryIn(root, name);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().kind, os::ErrorKind::kNotADirectory) << name;
    const auto blocked = MakeDirectoryIn(root, name, 0700);
    ASSERT_FALSE(blocked) << name;
    EXPECT_EQ(blocked.error().kind, os::ErrorKind::kNotADirectory) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "target"));
  const auto missing = OpenDirectoryIn(root, "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, os::ErrorKind::kNotFound);
}

}  // namespace
}  // namespace oxtel::plugin::archive
