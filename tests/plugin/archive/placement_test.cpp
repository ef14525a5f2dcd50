#include "plugin/archive/placement.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "plugin/archive/unzip.h"
#include "support/archive_fixture.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

using PlacementTest = UnzipTest;

// The earlier extraction is replaced as it is: a symbolic link there is
// replaced as a link, and what it names stays. A destination named through
// a link is the user's own choice and is followed.
TEST_F(PlacementTest, SymbolicLinksAsTheEarlierExtractionOrTheDestination) {
  ScopedWorkingDirectory cwd(tmp_.path());
  WriteFile("elsewhere/pets/precious.txt", "precious");
  fs::create_directories("real");
  if (!testing::MakeSymbolicLink(tmp_.path() / "real", "sdk", testing::LinkTo::kDirectory)) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  testing::MakeSymbolicLink(tmp_.path() / "elsewhere/pets", "real/pets",
                            testing::LinkTo::kDirectory);
  makeZip("sdk/pets.zip", {{.name = "pets/a.txt", .data = "a"}});

  const auto result = unzip("sdk/pets.zip", "sdk", {.force = true});
  ASSERT_TRUE(result) << result.error().message;

  EXPECT_FALSE(fs::is_symlink("real/pets"));
  auto after = snapshot("real");
  after.erase(".oxtel-sdk-pets.json");
  EXPECT_EQ(after,
            (std::map<std::string, std::string>{
                {"pets.zip", ReadFile("real/pets.zip")}, {"pets", "<dir>"}, {"pets/a.txt", "a"}}));
  EXPECT_EQ(
      snapshot(tmp_.path() / "elsewhere"),
      (std::map<std::string, std::string>{{"pets", "<dir>"}, {"pets/precious.txt", "precious"}}));
}

SharedDirectory openShared(const fs::path& path) {
  auto opened = util::os::Files().Open(path.string(), {.directory = true});
  return Share(opened ? std::move(*opened) : util::os::Handle());
}

// What the destination lacks moves in whole, directories present on both
// sides are merged, and a file of the same name is set aside for the new
// one. A symbolic link in the way stops the move, and the journal then puts
// every rename back, those of earlier names included.
TEST_F(PlacementTest, MovesMergeAndAFailureIsUndoneWhole) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "blocked by a link" : "moved");
    const TempDir work;
    WriteFile(work.path() / "new/a/one.txt", "new one");
    WriteFile(work.path() / "new/a/fresh/two.txt", "two");
    WriteFile(work.path() / "new/z/three.txt", "three");
    WriteFile(work.path() / "dest/a/one.txt", "old one");
    WriteFile(work.path() / "dest/a/mine.txt", "mine");
    fs::create_directory(work.path() / "aside");
    if (blocked && !testing::MakeSymbolicLink(work.path() / "aside", work.path() / "dest/z",
                                              testing::LinkTo::kDirectory)) {
      continue;  // no links here
    }
    const auto before = snapshot(work.path());

    Journal journal;
    SetAside aside{openShared(work.path() / "aside")};
    const util::Status moved =
        MoveInto(openShared(work.path() / "new"), openShared(work.path() / "dest"), "sdk", "",
                 journal, aside);
    if (blocked) {
      EXPECT_EQ(moved.error().message, "Cannot write sdk/z: Too many levels of symbolic links");
      journal.Undo();
      EXPECT_EQ(snapshot(work.path()), before);
      continue;
    }
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(snapshot(work.path() / "dest"),
              (std::map<std::string, std::string>{{"a", "<dir>"},
                                                  {"a/fresh", "<dir>"},
                                                  {"a/fresh/two.txt", "two"},
                                                  {"a/mine.txt", "mine"},
                                                  {"a/one.txt", "new one"},
                                                  {"z", "<dir>"},
                                                  {"z/three.txt", "three"}}));
    EXPECT_EQ(snapshot(work.path() / "aside"),
              (std::map<std::string, std::string>{{"0", "old one"}}));
    journal.Undo();
    EXPECT_EQ(snapshot(work.path()), before);
  }
}

// Refuses the `refused`-th rename that replaces (the journal's own; the
// undo's renames never replace and pass).
class RefuseOneRename : public util::os::FileSystemWrapper {
 public:
  explicit RefuseOneRename(int refused)
      : FileSystemWrapper(&util::os::PlatformFiles()), refused_(refused) {}

  util::os::Status RenameAt(const util::os::Handle& fromDirectory, const std::string& from,
                            const util::os::Handle& toDirectory, const std::string& to,
                            util::os::RenameMode mode) override {
    if (mode == util::os::RenameMode::kReplace && ++seen_ == refused_) {
      return util::os::Fail(util::os::ErrorOfKind(util::os::ErrorKind::kPermission));
    }
    return base().RenameAt(fromDirectory, from, toDirectory, to, mode);
  }

  int seen() const { return seen_; }

 private:
  const int refused_;
  int seen_ = 0;
};

// A replacement whose renames fail one after the other, at each step of the
// move into place (the earlier extraction set aside, the new tree moved in,
// a file of the earlier manifest set aside for its successor, the manifest
// replaced), leaves the destination exactly as it was and no work
// directory: the journal puts back every rename before the refused one.
TEST_F(PlacementTest, ARefusedRenameAtAnyStepLeavesTheDestinationAsItWas) {
  ScopedWorkingDirectory cwd(tmp_.path());
  makeZip("sdk/pets.zip", {{.name = "pets/a.txt", .data = "a"},
                           {.name = "pets/b.txt", .data = "b"},
                           {.name = "README.md", .data = "old readme"}});
  ASSERT_TRUE(unzip("sdk/pets.zip", "sdk", {}));
  makeZip("sdk/pets.zip", {{.name = "pets/a.txt", .data = "new a"},
                           {.name = "pets/c.txt", .data = "c"},
                           {.name = "README.md", .data = "new readme"}});
  const auto before = snapshot("sdk");

  int refused = 1;
  for (;; ++refused) {
    SCOPED_TRACE("rename " + std::to_string(refused) + " refused");
    RefuseOneRename files(refused);
    const util::os::ScopedFileSystem scope(files);
    const auto result = unzip("sdk/pets.zip", "sdk", {});
    if (result) {
      EXPECT_LT(files.seen(), refused);  // every rename done
      break;
    }
    EXPECT_TRUE(std::regex_match(result.error().message,
                                 std::regex("Cannot (write|remove) sdk/.*: Permission denied")))
        << result.error().message;
    EXPECT_EQ(snapshot("sdk"), before);
    ASSERT_LT(refused, 20) << result.error().message;
  }
  // The earlier tree, the README and its replacement, the manifest and its
  // replacement: six renames.
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(ReadFile("sdk/pets/a.txt"), "new a");
  EXPECT_EQ(ReadFile("sdk/README.md"), "new readme");
  EXPECT_FALSE(fs::exists("sdk/pets/b.txt"));
}

}  // namespace
}  // namespace oxtel::plugin::archive
