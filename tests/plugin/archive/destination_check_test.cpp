#include "plugin/archive/destination_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin/archive/portable_names.h"
#include "plugin/archive/unzip.h"
#include "support/archive_fixture.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/os/file_names.h"
#include "util/utf8.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

using DestinationCheckTest = UnzipTest;

// The earlier copy gives way only when the manifest says it is the
// program's own and it is untouched; otherwise nothing changes and the
// refusal names what is in the way. --force replaces whatever is there.
TEST_F(DestinationCheckTest, OnlyTheProgramsOwnUntouchedFilesGiveWay) {
  const std::vector<ZipEntry> first = {{.name = "pets/a.txt", .data = "a"},
                                       {.name = "pets/sub/b.txt", .data = "b"}};
  const std::string notOurs =
      "sdk/pets was not unpacked by this program, so it is not replaced: move it away, choose "
      "another SDK name, or give --force";
  const std::string changed =
      "Files unpacked into sdk by this program have changed since, so they are not replaced "
      "(move them away, choose another SDK name, or give --force):";
  const std::string others =
      "The archive would replace files in sdk that this program did not unpack (move them away, "
      "choose another SDK name, or give --force):";
  struct Case {
    std::string label;
    bool extractFirst;  // the earlier copy is the program's own
    std::function<void()> touch;
    std::string error;  // empty: replaced
  };
  const std::vector<Case> cases = {
      {"untouched", true, [] {}, ""},
      {"a copy of the user's", false, [] { WriteFile("sdk/pets/a.txt", "mine"); }, notOurs},
      {"its manifest gone", true, [] { fs::remove("sdk/.oxtel-sdk-pets.json"); }, notOurs},
      {"a file changed", true, [] { WriteFile("sdk/pets/sub/b.txt", "B"); },
       changed + "\n  pets/sub/b.txt (changed)"},
      {"a file changed, same size", true, [] { WriteFile("sdk/pets/a.txt", "A"); },
       changed + "\n  pets/a.txt (changed)"},
      {"a file removed", true, [] { fs::remove("sdk/pets/a.txt"); },
       changed + "\n  pets/a.txt (removed)"},
      {"a directory removed", true, [] { fs::remove_all("sdk/pets/sub"); },
       changed + "\n  pets/sub (removed)"},
      {"notes added", true, [] { WriteFile("sdk/pets/sub/notes.txt", "my notes"); },
       changed + "\n  pets/sub/notes.txt (added)"},
      {"many added", true,
       [] {
         for (int i = 0; i < 12; ++i) WriteFile("sdk/pets/n" + std::to_string(i), "n");
       },
       ""},
      {"the user's file at the top", true, [] { WriteFile("sdk/README.md", "my readme"); },
       others + "\n  README.md"},
  };
  const std::vector<ZipEntry> second = {{.name = "pets/a.txt", .data = "new a"},
                                        {.name = "pets/c.txt", .data = "c"},
                                        {.name = "README.md", .data = "readme"}};
  for (const Case& c : cases) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(c.label + (force ? " with --force" : ""));
      TempDir tmp;
      ScopedWorkingDirectory cwd(tmp.path());
      if (c.extractFirst) {
        makeZip("sdk/pets.zip", first);
        ASSERT_TRUE(unzip("sdk/pets.zip", "sdk"));
      }
      c.touch();
      makeZip("sdk/pets.zip", second);
      const auto before = snapshot(tmp.path());

      const auto result = unzip("sdk/pets.zip", "sdk", {.force = force});

      std::string error = c.error;
      if (c.label == "many added") {
        error = changed;
        for (int i : {0, 1, 10, 11, 2, 3, 4, 5, 6, 7}) {
          error += "\n  pets/n" + std::to_string(i) + " (added)";
        }
        error += "\n  and 2 more";
      }
      if (force || error.empty()) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(ReadFile("sdk/pets/a.txt"), "new a");
        EXPECT_EQ(ReadFile("sdk/README.md"), "readme");
        EXPECT_FALSE(fs::exists("sdk/pets/sub"));
      } else {
        EXPECT_EQ(result ? "no error" : result.error().message, error);
        EXPECT_EQ(snapshot(tmp.path()), before);
      }
    }
  }
}

// An entry that meets a file where it needs a directory, or a directory
// where it writes a file, stops the run before anything is moved.
TEST_F(DestinationCheckTest, ClashesWithTheDestinationChangeNothing) {
  struct Case {
    std::string existing;  // a file, or a directory when ending in "/"
    std::string entry;
    std::string error;
  };
  const Case cases[] = {
      {"lib", "lib/a.txt", "Cannot write sdk/lib: Not a directory"},
      {"lib/a.txt/", "lib/a.txt", "Cannot write sdk/lib/a.txt: Is a directory"},
      {"lib/sub", "lib/sub/", "Cannot write sdk/lib/sub: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    TempDir tmp;
    ScopedWorkingDirectory cwd(tmp.path());
    if (c.existing.ends_with('/')) {
      fs::create_directories("sdk/" + c.existing);
    } else {
      WriteFile("sdk/" + c.existing, "in the way");
    }
    makeZip("sdk/pets.zip", {{.name = "pets/a.txt", .data = "a"}, {.name = c.entry}});
    const auto before = snapshot(tmp.path());

    const auto result = unzip("sdk/pets.zip", "sdk");

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

// Symbolic links in the destination are never followed: an entry whose
// path crosses one is refused, and nothing changes on either side.
TEST_F(DestinationCheckTest, EntriesThroughSymbolicLinksAreRefused) {
  struct Case {
    std::string link;    // in sdk
    std::string target;  // in elsewhere
    std::string entry;
  };
  const Case cases[] = {
      {"linkdir", "", "linkdir/pwned.txt"},
      {"linkfile.txt", "victim.txt", "linkfile.txt"},
      {"lib/inner", "", "lib/inner/deeper/pwned.txt"},
      {"linkdir", "", "linkdir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    TempDir tmp;
    ScopedWorkingDirectory cwd(tmp.path());
    WriteFile("elsewhere/victim.txt", "victim");
    fs::create_directories(fs::path("sdk/" + c.link).parent_path());
    if (!testing::MakeSymbolicLink(
            tmp.path() / "elsewhere" / c.target, "sdk/" + c.link,
            c.target.empty() ? testing::LinkTo::kDirectory : testing::LinkTo::kFile)) {
      GTEST_SKIP() << "no symbolic links can be made here";
    }
    makeZip("sdk/pets.zip", {{.name = "pets/a.txt", .data = "a"},
                             {.name = c.entry, .data = c.entry.ends_with('/') ? "" : "pwned"}});
    const auto before = snapshot(tmp.path());

    const auto result = unzip("sdk/pets.zip", "sdk");

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              c.entry + " would be written through the symbolic link sdk/" + c.link);
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

// Where case does not count, the earlier extraction is replaced whole in
// whatever case the archive now spells it; a path merged into the rest of
// the destination that differs only in case from one the manifest lists
// is refused (its directory would keep the old spelling, and the manifest
// would not say what is there), unless --force.
TEST_F(DestinationCheckTest, CaseOnlyRenamesOfTheEarlierCopy) {
  const util::os::NameRules windows{.case_insensitive = true, .windows_names = true};
  const std::string refused =
      "The archive names paths in sdk that differ only in case from paths this program unpacked "
      "there before, and this system takes them as one (move them away, choose another SDK "
      "name, or give --force):";
  const std::vector<ZipEntry> first = {{.name = "pets/a.txt", .data = "a"},
                                       {.name = "Tools/run.sh", .data = "run"},
                                       {.name = "docs/Guide.md", .data = "guide"},
                                       {.name = "README.md", .data = "readme"}};
  struct Case {
    std::string label;
    std::vector<ZipEntry> second;
    std::string error;                   // under Windows names, without --force; empty: replaced
    std::vector<ZipEntry> earlier = {};  // the first archive, when not `first`
  };
  const std::vector<Case> cases = {
      {"the earlier extraction respelt",
       {{.name = "PETS/a.txt", .data = "new a"}, {.name = "README.md", .data = "new"}},
       ""},
      {"a directory and a file respelt",
       {{.name = "pets/a.txt", .data = "new a"},
        {.name = "tools/run.sh", .data = "new run"},
        {.name = "docs/guide.md", .data = "new guide"},
        {.name = "readme.md", .data = "new"}},
       refused + "\n  tools (Tools)\n  docs/guide.md (docs/Guide.md)\n  readme.md (README.md)"},
      {"the earlier extraction's own spelling given back",
       {{.name = "pets/a.txt", .data = "new a"}, {.name = "README.md", .data = "new"}},
       "",
       {{.name = "PETS/a.txt", .data = "a"}, {.name = "README.md", .data = "readme"}}},
  };
  for (const Case& c : cases) {
    for (const bool underWindows : {true, false}) {
      // Names as bytes only where the file system keeps them so.
      if (!underWindows && util::os::FileNameRules().case_insensitive) continue;
      for (const bool force : {false, true}) {
        SCOPED_TRACE(c.label + (underWindows ? " under Windows names" : "") +
                     (force ? " with --force" : ""));
        const util::os::NameRules names = underWindows ? windows : util::os::NameRules{};
        TempDir tmp;
        ScopedWorkingDirectory cwd(tmp.path());
        makeZip("sdk/pets.zip", c.earlier.empty() ? first : c.earlier);
        ASSERT_TRUE(unzip("sdk/pets.zip", "sdk", {.names = names}));
        makeZip("sdk/pets.zip", c.second);
        const auto before = snapshot(tmp.path());

        const auto result = unzip("sdk/pets.zip", "sdk", {.force = force, .names = names});

        if (underWindows && !force && !c.error.empty()) {
          EXPECT_EQ(result ? "no error" : result.error().message, c.error);
          EXPECT_EQ(snapshot(tmp.path()), before);
          continue;
        }
        ASSERT_TRUE(result) << result.error().message;
        auto after = snapshot("sdk");
        after.erase("pets.zip");
        after.erase(".oxtel-sdk-pets.json");
        std::map<std::string, std::string> expected;
        for (const ZipEntry& entry : c.second) expected[entry.name] = entry.data;
        // Read through the file system: where case does not count, a
        // directory there keeps its spelling.
        for (const auto& [path, content] : expected) {
          EXPECT_EQ(ReadFile(fs::path("sdk") / util::Utf8Path(path)), content) << path;
        }
        // Where case does not count, the earlier extraction is gone in
        // every other spelling; without --force, the first archive's files
        // that the second lacks are gone.
        const std::string top = c.second.front().name.substr(0, 4);
        for (const auto& [path, content] : after) {
          if (underWindows && LiesIn(path, "pets", windows)) {
            EXPECT_TRUE(LiesIn(path, top, {})) << path;
          }
        }
        if (!force) {
          for (const ZipEntry& entry : c.earlier.empty() ? first : c.earlier) {
            if (!expected.contains(entry.name)) {
              EXPECT_FALSE(after.contains(entry.name)) << entry.name;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace oxtel::plugin::archive
