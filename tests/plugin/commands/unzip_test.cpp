/*
 * Runs the extraction function on real archives in temporary directories and compares the
 * resulting trees, modes and error texts. Archives come mostly from `makeZip`, which hands a list
 * of entries to Python's zipfile, so names and attributes that ordinary tools avoid can be written
 * too. One archive comes from the zip tool, and damaged ones are made by editing or cutting the
 * bytes. The tests also pin what happens to an earlier extraction: which path is removed, and that
 * a refused archive removes nothing. Working directory and umask are process-wide, so they are
 * restored after use.
 */
#include "plugin/commands/unzip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin/i18n/i18n.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::commands {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::RunBinary;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

// The creating system decides how an entry's external attributes are read: as a Unix mode in the
// upper 16 bits, or as DOS flags in the low byte.
constexpr std::uint32_t kUnix = 3;
constexpr std::uint32_t kDos = 0;
constexpr std::uint32_t kNtfs = 10;

// An entry without `attr` keeps the attributes that zipfile writes itself. A name that ends in `/`
// makes a directory.
struct ZipEntry {
  std::string name;
  std::string data = {};
  std::optional<std::uint32_t> attr = std::nullopt;  // external attributes as stored
  std::optional<std::uint32_t> system = kUnix;
  bool deflate = false;
};

// A mode of 0100640 is 0x81A0, so the stored value becomes 0x81A00000.
std::uint32_t unixAttr(std::uint32_t mode) { return mode << 16; }

// Entry data may hold bytes that are not valid UTF-8, which JSON strings must be, so it travels as
// hex: the byte 0xC3 becomes `c3`. The loop variable is unsigned, or bytes above 0x7F could give a
// negative index.
std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Python's zipfile writes the archive. With `zip64` every record that can
// take the 64-bit form does (entries, offsets, end of central directory).
constexpr const char* kMakeZip = R"(
import json, sys, zipfile
spec = json.load(open(sys.argv[2]))
if spec["zip64"]:
    zipfile.ZIP64_LIMIT = 0
    zipfile.ZIP_FILECOUNT_LIMIT = 0
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for e in spec["entries"]:
        info = zipfile.ZipInfo(e["name"], date_time=(2020, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED if e["deflate"] else zipfile.ZIP_STORED
        if "system" in e:
            info.create_system = e["system"]
        z.writestr(info, bytes.fromhex(e["data"]))
        if "attr" in e:  # after writing: writestr fills in zero attributes
            info.external_attr = e["attr"]
)";

std::string makeZip(const fs::path& archive, const std::vector<ZipEntry>& entries,
                    bool zip64 = false) {
  nlohmann::json spec = {{"zip64", zip64}, {"entries", nlohmann::json::array()}};
  for (const ZipEntry& e : entries) {
    nlohmann::json entry = {{"name", e.name}, {"data", toHex(e.data)}, {"deflate", e.deflate}};
    if (e.attr) entry["attr"] = *e.attr;
    if (e.system) entry["system"] = *e.system;
    spec["entries"].push_back(entry);
  }
  fs::create_directories(archive.parent_path());
  const TempDir work;
  // The spec goes through a file because it can be far larger than a command-line argument may be:
  // 1.5 million bytes of data are 3 million hex digits. `work` is removed on return, when Python
  // has finished with it.
  const std::string specFile = WriteFile(work.path() / "spec.json", spec.dump());
  const auto result =
      RunBinary("/usr/bin/python3", {"-c", kMakeZip, archive.string(), specFile}, {});
  EXPECT_EQ(result.status, 0) << result.err;
  return archive.string();
}

// Every file and directory below `root`: relative path to content (files)
// or "<dir>" (directories) or "-> target" (symbolic links).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    // Links are tested first, since `is_directory` follows them and a link to a directory would be
    // recorded as `<dir>`.
    if (item.is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      tree[relative] = "<dir>";
    } else {
      tree[relative] = ReadFile(item.path());
    }
  }
  return tree;
}

// Uses `lstat`, so a link would show as a link. The result still holds the file type; callers mask
// with 07777 to compare permissions and use S_ISREG or S_ISDIR for the type.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// Must be declared after the temporary directory it enters: objects are destroyed in reverse
// order, so the process leaves the directory before it is deleted.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedWorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Texts pass through the English catalogue; modes are checked under a
// known umask. Both are process-wide and put back.
class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::T.Set(*i18n::initWithLocale("en_US"));
    previousUmask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(previousUmask_);
    i18n::T.Set({});
  }

  TempDir tmp_;

 private:
  mode_t previousUmask_ = 0;
};

TEST_F(UnzipTest, ReplacesThePreviousExtractionInTheCurrentDirectory) {
  ScopedWorkingDirectory cwd(tmp_.path());
  // The path removed beforehand is the archive's path without `.zip`, here `pets` in the current
  // directory, so `old.txt` is gone and not merged into the new tree.
  WriteFile(tmp_.path() / "pets/old.txt", "old");
  WriteFile(tmp_.path() / "pets/src/a.swift", "old swift");
  makeZip(tmp_.path() / "pets.zip",
          {{.name = "pets/"}, {.name = "pets/src/a.swift", .data = "let a = 1\n"}});

  const auto result = unzip("pets.zip", ".");
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(snapshot(tmp_.path() / "pets"),
            (std::map<std::string, std::string>{{"src", "<dir>"}, {"src/a.swift", "let a = 1\n"}}));
  EXPECT_EQ(modeOf(tmp_.path() / "pets") & 07777, 0755);
  EXPECT_EQ(modeOf(tmp_.path() / "pets/src") & 07777, 0755);
  EXPECT_TRUE(fs::exists(tmp_.path() / "pets.zip"));
}

TEST_F(UnzipTest, WithAnOutputDirectoryOverwritesTheExistingTreeEntryByEntry) {
  ScopedWorkingDirectory cwd(tmp_.path());
  WriteFile(tmp_.path() / "out/pets/a.txt", "an older and much longer content");
  WriteFile(tmp_.path() / "out/pets/keep.txt", "kept");
  // With an output directory the path to remove is taken below it: `out/pets` under `out` is
  // `out/out/pets`. That tree goes, while `out/pets`, where the entries land, is only overwritten,
  // so `keep.txt` survives.
  WriteFile(tmp_.path() / "out/out/pets/stale.txt", "stale");
  makeZip(tmp_.path() / "out/pets.zip", {{.name = "pets/a.txt", .data = "new"}});

  ASSERT_TRUE(unzip("out/pets.zip", "out"));

  // The old content is longer than the new one, so a file that was not truncated would show its
  // tail here.
  EXPECT_EQ(ReadFile(tmp_.path() / "out/pets/a.txt"), "new");
  EXPECT_EQ(ReadFile(tmp_.path() / "out/pets/keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(tmp_.path() / "out/out/pets"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "out/out"));
}

TEST_F(UnzipTest, CreatesTheDestinationAndMissingParents) {
  const std::string archive =
      makeZip(tmp_.path() / "sdk.zip", {{.name = "a/b/c.txt", .data = "c"}});
  const fs::path dest = tmp_.path() / "fresh/dest";

  ASSERT_TRUE(unzip(archive, dest.string()));

  EXPECT_EQ(ReadFile(dest / "a/b/c.txt"), "c");
  for (const char* dir : {"", "a", "a/b"}) EXPECT_EQ(modeOf(dest / dir) & 07777, 0755) << dir;
}

TEST_F(UnzipTest, NameLimitCountsBytesAndSparesDirectories) {
  // 74 two-byte characters: 148 bytes, 75 characters.
  std::string wide;
  // With the `x` added below the name has 149 bytes, the longest accepted;
  // RefusedArchivesChangeNothing has the 150-byte case. The directory name of 160 bytes shows that
  // only file names are limited.
  for (int i = 0; i < 74; ++i) wide += "\xC3\xA9";
  const std::string longDirectory(160, 'd');
  const std::string archive = makeZip(tmp_.path() / "sdk.zip", {{.name = longDirectory + "/"},
                                                                {.name = wide + "x", .data = "149"},
                                                                {.name = "z", .data = "z"}});

  ASSERT_TRUE(unzip(archive, tmp_.Join("dest")));

  EXPECT_EQ(ReadFile(tmp_.path() / "dest" / (wide + "x")), "149");
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "dest" / longDirectory));
}

TEST_F(UnzipTest, ArchivesMadeByPythonInEveryForm) {
  std::string big;
  // The condition looks at the size and `i` only numbers the lines. As each line differs, a lost
  // or repeated block would show in the comparison.
  for (int i = 0; big.size() < 1'500'000; ++i) big += "line " + std::to_string(i) + " of text\n";
  const std::vector<ZipEntry> entries = {
      {.name = "sdk/"},
      {.name = "sdk/stored.txt", .data = "stored"},
      {.name = "sdk/deflated.txt", .data = big, .deflate = true},
      {.name = "sdk/big-stored.bin", .data = big},
      {.name = "sdk/empty.txt"},
  };
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    TempDir tmp;
    const std::string archive = makeZip(tmp.path() / "sdk.zip", entries, zip64);

    ASSERT_TRUE(unzip(archive, tmp.Join("dest")));

    EXPECT_EQ(snapshot(tmp.path() / "dest/sdk"),
              (std::map<std::string, std::string>{{"stored.txt", "stored"},
                                                  {"deflated.txt", big},
                                                  {"big-stored.bin", big},
                                                  {"empty.txt", ""}}));
  }
}

TEST_F(UnzipTest, ArchiveMadeByTheZipTool) {
  const fs::path staging = tmp_.path() / "staging";
  WriteFile(staging / "pets/src/a.swift", "let a = 1\n");
  WriteFile(staging / "pets/run.sh", "#!/bin/sh\n");
  fs::permissions(staging / "pets/run.sh", fs::perms(0755));
  fs::create_directories(staging / "pets/empty");
  fs::create_symlink("src/a.swift", staging / "pets/link");
  // `-r` descends into the tree and `-y` stores a symbolic link as a link; without it zip would
  // store the content of `a.swift` under the link's name.
  const auto made =
      RunBinary("/usr/bin/zip", {"-qry", tmp_.Join("pets.zip"), "pets"}, {}, staging.string());
  ASSERT_EQ(made.status, 0) << made.err;
  fs::remove_all(staging);

  ASSERT_TRUE(unzip(tmp_.Join("pets.zip"), tmp_.Join("dest")));

  const fs::path pets = tmp_.path() / "dest/pets";
  EXPECT_EQ(snapshot(pets), (std::map<std::string, std::string>{{"src", "<dir>"},
                                                                {"src/a.swift", "let a = 1\n"},
                                                                {"run.sh", "#!/bin/sh\n"},
                                                                {"empty", "<dir>"},
                                                                {"link", "src/a.swift"}}));
  EXPECT_EQ(modeOf(pets / "run.sh") & 07777, 0755);
  EXPECT_EQ(modeOf(pets / "src/a.swift") & 07777, 0644);
  // The link entry becomes a regular file that holds the target's path as text; extraction creates
  // no link.
  EXPECT_TRUE(S_ISREG(modeOf(pets / "link")));
}

TEST_F(UnzipTest, PermissionsFromTheArchiveWithoutSpecialBits) {
  ::umask(0);
  struct Case {
    ZipEntry entry;
    mode_t mode;
    bool directory;
  };
  // Permission bits are kept for files, but setuid, setgid and sticky are dropped: 0104755 gives
  // 0755. Zero permission bits and DOS or NTFS attributes give 0644. Directories get 0755 whatever
  // the archive says. `setgid-dir` and `dos-dir` have no trailing slash, so they are recognised by
  // the type bits in the mode and by the DOS flag 0x10.
  const Case cases[] = {
      {{.name = "plain", .attr = unixAttr(0100640)}, 0640, false},
      {{.name = "setuid", .attr = unixAttr(0104755)}, 0755, false},
      {{.name = "setgid", .attr = unixAttr(0102750)}, 0750, false},
      {{.name = "sticky", .attr = unixAttr(0101777)}, 0777, false},
      {{.name = "no-bits", .attr = unixAttr(0100000)}, 0644, false},
      {{.name = "zero", .attr = 0}, 0644, false},
      {{.name = "dos", .attr = 0x20, .system = kDos}, 0644, false},
      {{.name = "ntfs-read-only", .attr = 0x01, .system = kNtfs}, 0644, false},
      {{.name = "link", .data = "../../etc/passwd", .attr = unixAttr(0120777)}, 0777, false},
      {{.name = "fifo", .attr = unixAttr(0010644)}, 0644, false},
      {{.name = "private-dir/", .attr = unixAttr(040700)}, 0755, true},
      {{.name = "setgid-dir", .attr = unixAttr(042777)}, 0755, true},
      {{.name = "dos-dir", .attr = 0x10, .system = kDos}, 0755, true},
  };
  std::vector<ZipEntry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  const std::string archive = makeZip(tmp_.path() / "sdk.zip", entries);

  // The umask is 0 here, so the modes come out exactly as requested; under 022 the expected 0777
  // would be 0755.
  ASSERT_TRUE(unzip(archive, tmp_.Join("dest")));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    const mode_t mode = modeOf(tmp_.path() / "dest" / c.entry.name);
    EXPECT_EQ(mode & 07777, c.mode);
    EXPECT_EQ(S_ISDIR(mode), c.directory);
    if (!c.directory) {
      EXPECT_TRUE(S_ISREG(mode));
      EXPECT_EQ(ReadFile(tmp_.path() / "dest" / c.entry.name), c.entry.data);
    }
  }
}

TEST_F(UnzipTest, BackslashesSeparateDirectories) {
  const std::string archive = makeZip(
      tmp_.path() / "sdk.zip", {{.name = "pets\\src\\a.swift", .data = "a", .system = kDos}});

  ASSERT_TRUE(unzip(archive, tmp_.Join("dest")));

  EXPECT_EQ(ReadFile(tmp_.path() / "dest/pets/src/a.swift"), "a");
}

// A refused or unreadable archive changes nothing: the previous extraction
// and the rest of the destination stay as they were, and nothing lands
// outside.
TEST_F(UnzipTest, RefusedArchivesChangeNothing) {
  // This is 146 + 2 + 2 = 150 bytes but 149 characters, so a limit counted in characters would let
  // it pass.
  const std::string name150 = std::string(146, 'n') + "\xC3\xA9" + "xy";
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;  // empty: `raw` is the archive
    std::string raw;
    std::string error;  // the whole text; after "{archive}: " for read failures
  };
  TempDir outside;
  const std::string absolute = (outside.path() / "evil.txt").string();
  const std::vector<Case> cases = {
      {"climbs out",
       {{.name = "../evil.txt", .data = "x"}},
       "",
       "../evil.txt points outside the destination directory"},
      {"climbs out later",
       {{.name = "sdk/../../evil.txt", .data = "x"}},
       "",
       "sdk/../../evil.txt points outside the destination directory"},
      {"absolute",
       {{.name = absolute, .data = "x"}},
       "",
       absolute + " points outside the destination directory"},
      {"backslashes climb out",
       {{.name = "..\\evil.txt", .data = "x"}},
       "",
       "..\\evil.txt points outside the destination directory"},
      {"file at the destination itself",
       {{.name = "sdk/..", .data = "x"}},
       "",
       "sdk/.. points outside the destination directory"},
      {"name of 150 bytes", {{.name = name150, .data = "x"}}, "", name150 + " name is too long"},
      {"not a zip archive", {}, "just some text, long enough to be looked at", "Not a zip archive"},
      {"empty file", {}, "", "Not a zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path dest = tmp.path() / "dest";
    WriteFile(dest / "sdk/old.txt", "previous extraction");
    WriteFile(dest / "other.txt", "other");
    const fs::path archive = tmp.path() / "sdk.zip";
    if (c.entries.empty()) {
      WriteFile(archive, c.raw);
    } else {
      // An acceptable entry comes first. If names were checked while writing, `first.txt` would
      // already be on disk when the bad one is met, and the snapshots would differ.
      std::vector<ZipEntry> entries = {{.name = "sdk/first.txt", .data = "first"}};
      entries.insert(entries.end(), c.entries.begin(), c.entries.end());
      makeZip(archive, entries);
    }
    // Covers the archive and the destination together, so the comparison also shows a file that
    // climbed out of `dest` into `tmp`.
    const auto before = snapshot(tmp.path());

    const auto result = unzip(archive.string(), dest.string());

    ASSERT_FALSE(result);
    if (c.entries.empty()) {
      EXPECT_EQ(result.error(), "Cannot read the archive " + archive.string() + ": " + c.error);
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

TEST_F(UnzipTest, DamagedArchivesFail) {
  const std::string archive =
      makeZip(tmp_.path() / "sdk.zip", {{.name = "sdk/a.txt", .data = "checked by crc"},
                                        {.name = "sdk/b.txt", .data = "second", .deflate = true}});
  const std::string good = ReadFile(archive);

  std::string badCrc = good;
  // `a.txt` is stored uncompressed, so its text can be found in the archive's bytes. The
  // replacement has the same length: the offsets stay right and only the checksum disagrees.
  badCrc.replace(badCrc.find("crc"), 3, "CRC");
  WriteFile(archive, badCrc);
  auto result = unzip(archive, tmp_.Join("dest"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot read the archive " + archive + ": CRC error");

  // Unreadable archives leave the destination alone.
  WriteFile(tmp_.path() / "dest/sdk/old.txt", "previous extraction");
  const auto before = snapshot(tmp_.path() / "dest");
  // The directory of a ZIP file is at its end, so the first half alone cannot be recognised as an
  // archive.
  WriteFile(archive, good.substr(0, good.size() / 2));
  result = unzip(archive, tmp_.Join("dest"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot read the archive " + archive + ": Not a zip archive");
  EXPECT_EQ(snapshot(tmp_.path() / "dest"), before);

  fs::remove(archive);
  result = unzip(archive, tmp_.Join("dest"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot read the archive " + archive + ": No such file");
  EXPECT_EQ(snapshot(tmp_.path() / "dest"), before);
}

TEST_F(UnzipTest, WriteFailureIsReported) {
  // Creating `pets/a.txt` needs a directory where this file stands. The error names that blocked
  // path, `dest/pets`, and not the entry's own.
  WriteFile(tmp_.path() / "dest/pets", "a file where a directory belongs");
  const std::string archive =
      makeZip(tmp_.path() / "sdk.zip", {{.name = "pets/a.txt", .data = "a"}});

  const auto result = unzip(archive, tmp_.Join("dest"));

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot write " + tmp_.Join("dest/pets") + ": Not a directory");
}

// The previous extraction is removed only strictly inside the destination:
// never the destination, an ancestor, a path reached through a symbolic
// link, nor the archive itself.
TEST_F(UnzipTest, RemovalStaysInsideTheDestination) {
  struct Case {
    std::string label;
    std::string archive;  // relative to the working directory tmp/work
    std::string dest;
  };
  // Each name, less its `.zip`, leads somewhere that must not be removed: `.zip` leaves an empty
  // name, the working directory itself; `...zip` leaves `..`, its parent; `out/...zip` below `out`
  // gives `out/out/..`, which is `out`. The archive `sdk` has no suffix to lose, so the path is
  // the archive itself.
  const Case cases[] = {
      {"empty name", ".zip", "."},
      {"dot-dot name", "...zip", "."},
      {"dot-dot name with an output directory", "out/...zip", "out"},
      {"archive named like the extraction", "sdk", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    WriteFile(tmp.path() / "sibling.txt", "sibling");
    WriteFile(tmp.path() / "work/kept.txt", "kept");
    WriteFile(tmp.path() / "work/out/kept.txt", "kept");
    makeZip(tmp.path() / "work" / c.archive, {{.name = "new.txt", .data = "new"}});
    ScopedWorkingDirectory cwd(tmp.path() / "work");

    ASSERT_TRUE(unzip(c.archive, c.dest));

    EXPECT_EQ(ReadFile(tmp.path() / "sibling.txt"), "sibling");
    EXPECT_EQ(ReadFile(tmp.path() / "work/kept.txt"), "kept");
    EXPECT_EQ(ReadFile(tmp.path() / "work/out/kept.txt"), "kept");
    EXPECT_TRUE(fs::exists(tmp.path() / "work" / c.archive));
    // Skipping the removal is not an error: the entries are still extracted.
    EXPECT_EQ(ReadFile(tmp.path() / "work" / c.dest / "new.txt"), "new");
  }
}

TEST_F(UnzipTest, SymbolicLinksOnTheRemovalPathAreNotFollowed) {
  ScopedWorkingDirectory cwd(tmp_.path());
  WriteFile(tmp_.path() / "elsewhere/pets/precious.txt", "precious");
  makeZip(tmp_.path() / "pets.zip", {{.name = "pets/a.txt", .data = "a"}});
  makeZip(tmp_.path() / "out/pets.zip", {{.name = "pets/a.txt", .data = "a"}});

  // A link at the path itself is removed as a link.
  fs::create_directory_symlink(tmp_.path() / "elsewhere/pets", "pets");
  // `pets` is the path to remove and is itself a link. Only the link goes; extraction then creates
  // a real directory in its place, so `a.txt` does not land in `elsewhere`.
  ASSERT_TRUE(unzip("pets.zip", "."));
  EXPECT_FALSE(fs::is_symlink("pets"));
  EXPECT_EQ(ReadFile("pets/a.txt"), "a");

  // A link on the way to it leaves everything alone.
  fs::create_directory_symlink(tmp_.path() / "elsewhere", "out/out");
  // Here the path to remove is `out/out/pets`, and `out/out` leads to `elsewhere`. Following it
  // would delete `precious.txt`, so the removal is skipped and extraction into `out/pets` goes on.
  ASSERT_TRUE(unzip("out/pets.zip", "out"));
  EXPECT_EQ(ReadFile("out/pets/a.txt"), "a");

  EXPECT_EQ(
      snapshot(tmp_.path() / "elsewhere"),
      (std::map<std::string, std::string>{{"pets", "<dir>"}, {"pets/precious.txt", "precious"}}));
}

}  // namespace
}  // namespace oxtel::plugin::commands
