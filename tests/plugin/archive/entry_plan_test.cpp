/*
 * Checks which entries an extraction accepts and that a refused archive leaves the disk as it was.
 * The tests share one pattern: build an archive with the fixture, take a snapshot where something
 * could be disturbed, call unzip, then compare the exact error message and the snapshot, or read
 * the extracted files back. They cover name length, depth, total path size, declared size, damage
 * and the naming rules of Windows. Those rules are passed in as options, so they can be tested on
 * other systems too.
 */
#include "plugin/archive/entry_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin/archive/unzip.h"
#include "support/allocation_limit.h"
#include "support/archive_fixture.h"
#include "support/temp_dir.h"
#include "util/os/file_names.h"
#include "util/utf8.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

using EntryPlanTest = UnzipTest;

TEST_F(EntryPlanTest, NameLimitCountsBytesAndSparesDirectories) {
  // 74 two-byte characters: 148 bytes, 75 characters.
  std::string wide;
  // Each round appends one UTF-8 character of two bytes. With the final x the file name has 149
  // bytes but only 75 characters, so counting bytes and counting characters give different
  // results.
  for (int i = 0; i < 74; ++i) wide += "\xC3\xA9";
  const std::string longDirectory(160, 'd');
  // The directory part is longer than the file name, 160 bytes against 149, and must still be
  // extracted.
  const std::string archive = makeZip(tmp_.path() / "sdk.zip", {{.name = longDirectory + "/"},
                                                                {.name = wide + "x", .data = "149"},
                                                                {.name = "z", .data = "z"}});

  ASSERT_TRUE(unzip(archive, tmp_.Join("dest")));

  EXPECT_EQ(ReadFile(tmp_.path() / "dest" / util::Utf8Path(wide + "x")), "149");
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "dest" / longDirectory));
}

// Paths are walked part by part, so memory follows the archive's size
// however deep its entries go; entries of more than 256 levels are refused
// before anything changes.
TEST_F(EntryPlanTest, DeepEntriesStayInProportionAndPastTheLimitAreRefused) {
  // Holds 255 levels, one short of its name: the cases append f/ to reach 256 and d/f/ to reach
  // 257.
  std::string level256;
  for (int i = 0; i < 255; ++i) level256 += "d/";
  // The name takes 64,000 bytes, which still fits the 16-bit name length of the zip format.
  std::string tooDeep;
  for (int i = 0; i < 32'000; ++i) tooDeep += "d/";
  // Many distinct entries at the limit, with long parts: each one's
  // prefixes would add up to megabytes if they were kept whole, and written
  // out whole they come to more than the 16 MiB allowed.
  std::vector<ZipEntry> wide;
  const std::string part(60, 'p');
  // The leading number makes the entries distinct from their first part on, so they share no
  // prefix. A name has 256 parts: the number and 255 times 60 letters.
  for (int e = 0; e < 48; ++e) {
    std::string name = std::to_string(e);
    for (int i = 1; i < 256; ++i) name += "/" + part;
    wide.push_back({.name = name + "/"});
  }
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    std::string error;  // empty: extracted
  };
  // The expected 17921664 is the total for nine entries, not for 48. With a one-digit number, the
  // prefixes of one entry add up to 256 + 61 * (0 + 1 + ... + 255) = 1,991,296 bytes. Eight
  // entries make 15,930,368, still under 16,777,216, and the ninth passes it, so counting ends
  // there.
  const std::vector<Case> cases = {
      {"256 levels", {{.name = level256 + "f/"}}, ""},
      {"257 levels",
       {{.name = level256 + "d/f/"}},
       "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"
       "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/... lies 257 levels deep; at most 256 are allowed"},
      {"32,000 levels",
       {{.name = tooDeep}},
       "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"
       "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/... lies 32000 levels deep; at most 256 are allowed"},
      {"many entries at the limit", wide,
       "The archive " + std::string("ARCHIVE") +
           " holds paths of 17921664 bytes in all, more than the 16777216 bytes allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string archive = makeZip(tmp.path() / "sdk.zip", c.entries);
    // The destination exists beforehand with a file in it, so the later comparison can show both
    // lost and added files.
    WriteFile(tmp.path() / "dest/kept.txt", "kept");
    const auto before = snapshot(tmp.path() / "dest");

    const oxtel::testing::ScopedAllocationCount allocated;
    const auto result = unzip(archive, tmp.Join("dest"));
    // Read directly after unzip, before the checks below allocate memory of their own.
    const std::size_t bytes = allocated.bytes();

    // The bound grows with the archive, plus a fixed 2 MiB for small ones. Keeping the prefixes of
    // all 48 wide entries whole would take over 95 million bytes, far beyond it.
    EXPECT_LT(bytes, 4 * fs::file_size(archive) + (2 << 20));
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      std::string error = c.error;
      // The archive lies in a temporary directory made inside the loop, so the table holds a
      // placeholder of seven letters that is replaced by the real path.
      if (const auto at = error.find("ARCHIVE"); at != std::string::npos) {
        error.replace(at, 7, archive);
      }
      EXPECT_EQ(result ? "no error" : result.error().message, error);
      EXPECT_EQ(snapshot(tmp.path() / "dest"), before);
    }
  }
  // The loop checks only that 256 levels are accepted; this run checks that the deepest directory
  // is really there.
  TempDir tmp;
  const std::string archive = makeZip(tmp.path() / "sdk.zip", {{.name = level256 + "f/"}});
  ASSERT_TRUE(unzip(archive, tmp.Join("dest")));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "dest" / (level256 + "f")));
}

TEST_F(EntryPlanTest, BackslashesSeparateDirectories) {
  // The parents pets and src have no entries of their own and must be made from the file's name.
  const std::string archive = makeZip(
      tmp_.path() / "sdk.zip", {{.name = "pets\\src\\a.swift", .data = "a", .system = kDos}});

  ASSERT_TRUE(unzip(archive, tmp_.Join("dest")));

  EXPECT_EQ(ReadFile(tmp_.path() / "dest/pets/src/a.swift"), "a");
}

// The limit of 4 GiB holds for archives big enough to pass the ratio.
TEST_F(EntryPlanTest, DeclaredSizesOverFourGibibytesAreRefused) {
  // Relative paths keep the archive's name in the error message fixed.
  ScopedWorkingDirectory cwd(tmp_.path());
  // The stored zeros make the archive itself large: 200 times its size is at least 4,400,000,000
  // bytes, above the declared total of 4,316,967,280. The ratio is therefore satisfied and the
  // absolute limit has to do the refusing.
  const std::size_t stored = 22'000'000;
  makeZip("sdk/pets.zip",
          {{.name = "pets/stored.bin", .zeros = stored}, {.name = "pets/huge.bin", .data = "x"}});
  // 0xFFFFFFF0 is 16 bytes below 4 GiB, so this entry alone would stay within the limit. Only the
  // sum with the stored entry exceeds it.
  declareSize("sdk/pets.zip", "pets/huge.bin", 0xFFFFFFF0);
  ASSERT_GT(200 * fs::file_size("sdk/pets.zip"), stored + 0xFFFFFFF0);

  const auto result = unzip("sdk/pets.zip", "sdk");

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The archive sdk/pets.zip would unpack to " +
                                        std::to_string(stored + 0xFFFFFFF0) +
                                        " bytes, more than the 4294967296 bytes allowed");
  // The archive lies inside its own destination and must be the only thing there, without even a
  // pets directory.
  EXPECT_EQ(snapshot("sdk"),
            (std::map<std::string, std::string>{{"pets.zip", ReadFile("sdk/pets.zip")}}));
}

TEST_F(EntryPlanTest, DamagedArchivesFail) {
  const std::string archive =
      makeZip(tmp_.path() / "sdk.zip", {{.name = "sdk/a.txt", .data = "checked by crc"},
                                        {.name = "sdk/b.txt", .data = "second", .deflate = true}});
  const std::string good = ReadFile(archive);

  // The first entry is stored uncompressed, so its text can be found in the raw archive. The
  // replacement has the same length, which leaves the offsets valid and only the checksum wrong.
  std::string badCrc = good;
  badCrc.replace(badCrc.find("crc"), 3, "CRC");
  WriteFile(archive, badCrc);
  // Neither dest nor dest/sdk exists yet, so the cleanup has to take away both levels.
  auto result = unzip(archive, tmp_.Join("dest/sdk"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Cannot read the archive " + archive + ": CRC error");
  // The destination made for the run goes again.
  EXPECT_FALSE(fs::exists(tmp_.path() / "dest"));

  // Unreadable archives leave the destination alone.
  WriteFile(tmp_.path() / "dest/sdk/old.txt", "previous extraction");
  const auto before = snapshot(tmp_.path() / "dest");
  // Cutting off the second half removes the directory that a zip file keeps at its end.
  WriteFile(archive, good.substr(0, good.size() / 2));
  result = unzip(archive, tmp_.Join("dest"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Cannot read the archive " + archive + ": Not a zip archive");
  EXPECT_EQ(snapshot(tmp_.path() / "dest"), before);

  fs::remove(archive);
  result = unzip(archive, tmp_.Join("dest"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Cannot read the archive " + archive + ": No such file");
  EXPECT_EQ(snapshot(tmp_.path() / "dest"), before);
}

// Under the names Windows keeps (whatever system runs the test), an entry
// that Windows would refuse, change or merge with another stops the run
// before anything changes; the same archives unpack where names are bytes.
TEST_F(EntryPlanTest, NamesWindowsCannotKeepApartAreRefused) {
  const util::os::NameRules windows{.case_insensitive = true, .windows_names = true};
  const std::string outside = " points outside the destination directory";
  const std::string forbidden = " holds a character that file names may not hold on this system";
  const std::string device = " is the name of a device on this system";
  const std::string trailing =
      " ends with a dot or a space, which this system drops from file names";
  const std::string oneName = " differ only in case, and this system takes them as one name";
  struct Case {
    std::vector<std::string> names;  // a name ending in "/" is a directory
    std::string error;
    // Set for names starting with two separators, which are refused under plain byte rules as
    // well; C:foo is refused only under the Windows rules.
    bool refusedEverywhere = false;
  };
  // Less obvious rows: the superscript one in lpt\xC2\xB9 counts as a device number, the space in
  // "NUL .txt" does not hide the device, and the dotless i (\xC4\xB1) folds together with I.
  // "Pets/a" clashes with the pets/first.txt that the loop puts into each archive.
  const std::vector<Case> cases = {
      {{"pets/a.swift:hidden"}, "pets/a.swift:hidden is refused: a.swift:hidden" + forbidden},
      {{"pets/what?.txt"}, "pets/what?.txt is refused: what?.txt" + forbidden},
      {{"pets/bell\x07"}, "pets/bell\x07 is refused: bell\x07" + forbidden},
      {{"pets/con.txt"}, "pets/con.txt is refused: con.txt" + device},
      {{"pets/Aux.tar.gz"}, "pets/Aux.tar.gz is refused: Aux.tar.gz" + device},
      {{"pets/NUL .txt"}, "pets/NUL .txt is refused: NUL .txt" + device},
      {{"pets/lpt\xC2\xB9/x.h"}, "pets/lpt\xC2\xB9/x.h is refused: lpt\xC2\xB9" + device},
      {{"pets/COM3/"}, "pets/COM3/ is refused: COM3" + device},
      {{"pets/a."}, "pets/a. is refused: a." + trailing},
      {{"pets/b "}, "pets/b  is refused: b " + trailing},
      {{"pets/.. /escape.txt"}, "pets/.. /escape.txt is refused: .. " + trailing},
      {{"C:foo"}, "C:foo" + outside},
      {{"c:\\Windows\\evil.dll"}, "c:\\Windows\\evil.dll" + outside},
      {{"\\\\server\\share\\x"}, "\\\\server\\share\\x" + outside, true},
      {{"//server/share/x"}, "//server/share/x" + outside, true},
      {{"pets/Foo.swift", "pets/foo.swift"},
       "pets/foo.swift is refused: pets/foo.swift and pets/Foo.swift" + oneName},
      {{"pets/Sources/", "pets/sources/x.swift"},
       "pets/sources/x.swift is refused: pets/sources and pets/Sources" + oneName},
      {{"pets/I/a", "pets/\xC4\xB1/b"},
       "pets/\xC4\xB1/b is refused: pets/\xC4\xB1 and pets/I" + oneName},
      {{"Pets/a"}, "Pets/a is refused: Pets and pets" + oneName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.back());
    for (const bool underWindows : {true, false}) {
      TempDir tmp;
      ScopedWorkingDirectory cwd(tmp.path());
      WriteFile("sdk/pets/old.txt", "earlier extraction");
      // An acceptable entry comes first, so a run that wrote files while still checking names
      // would leave first.txt behind and fail the snapshot.
      std::vector<ZipEntry> entries = {{.name = "pets/first.txt", .data = "first"}};
      for (const std::string& name : c.names) {
        entries.push_back({.name = name, .data = name.ends_with('/') ? "" : "x"});
      }
      makeZip("sdk/pets.zip", entries);
      const auto before = snapshot(tmp.path());

      const auto result =
          unzip("sdk/pets.zip", "sdk",
                {.force = true, .names = underWindows ? windows : util::os::NameRules{}});

      // Success puts the names on the real file system, so it is expected only where the host's
      // own rules are not those of Windows. Elsewhere that outcome goes unchecked.
      if (underWindows || c.refusedEverywhere) {
        EXPECT_EQ(result ? "no error" : result.error().message, c.error);
        EXPECT_EQ(snapshot(tmp.path()), before);
      } else if (!util::os::FileNameRules().windows_names) {
        EXPECT_TRUE(result) << result.error().message;
      }
    }
  }
}

// What Windows keeps as it is passes its rules: nothing is refused for
// looking like a device or a drive, nor for folding to "ss".
TEST_F(EntryPlanTest, NamesWindowsKeepPassItsRules) {
  // The sharp s literal is split because the e after \x9F would otherwise be read as another hex
  // digit. It stands beside strasse.txt so that the two must remain separate files.
  const std::vector<std::string> names = {"pets/console.txt",
                                          "pets/COM10.h",
                                          "pets/auxiliary/x",
                                          "pets/con_fig",
                                          "pets/.con",
                                          "pets/strasse.txt",
                                          "pets/stra\xC3\x9F"
                                          "e.txt",
                                          "pets/a.b.c",
                                          "pets/x/C_drive",
                                          "NOTICE"};
  std::vector<ZipEntry> entries;
  // Each file holds its own name, so two names merged into one file would show as wrong content.
  for (const std::string& name : names) entries.push_back({.name = name, .data = name});
  const std::string archive = makeZip(tmp_.path() / "pets.zip", entries);

  const auto result = unzip(archive, tmp_.Join("dest"),
                            {.names = {.case_insensitive = true, .windows_names = true}});

  ASSERT_TRUE(result) << result.error().message;
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile(tmp_.path() / "dest" / util::Utf8Path(name)), name);
  }
}

}  // namespace
}  // namespace oxtel::plugin::archive
