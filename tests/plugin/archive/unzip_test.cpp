/*
 * Runs whole extractions in temporary directories and compares what is then on disk with what is
 * expected. A typical test plants files, builds an archive with makeZip, calls unzip and looks at
 * the result value, a snapshot of the tree or the manifest. Relative paths are resolved against
 * the working directory, so the test enters its temporary directory before it uses them. The
 * manifest holds the time of the run, so tests that compare a whole snapshot after a successful
 * run take it out first.
 */
#include "plugin/archive/unzip.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "plugin/archive/manifest.h"
#include "support/archive_fixture.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::PermissionBits;
using oxtel::testing::ReadFile;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

// old.txt must vanish because the tree is replaced rather than merged, and a.swift must hold only
// the new text. The planted tree has no manifest, and the run is forced.
TEST_F(UnzipTest, ReplacesThePreviousExtractionInTheCurrentDirectory) {
  ScopedWorkingDirectory cwd(tmp_.path());
  WriteFile(tmp_.path() / "pets/old.txt", "old");
  WriteFile(tmp_.path() / "pets/src/a.swift", "old swift");
  makeZip(tmp_.path() / "pets.zip", {{.name = "pets/"},
                                     {.name = "pets/src/a.swift", .data = "let a = 1\n"},
                                     {.name = "pets/.gitignore", .data = "build/\n"}});

  const auto result = unzip("pets.zip", ".", {.force = true});
  ASSERT_TRUE(result) << result.error().message;

  auto after = snapshot(tmp_.path());
  // The count of 1 proves that the manifest was written. Erasing it also keeps its varying content
  // out of the comparison below.
  EXPECT_EQ(after.erase(".oxtel-sdk-pets.json"), 1U);
  EXPECT_EQ(after,
            (std::map<std::string, std::string>{{"pets.zip", ReadFile(tmp_.path() / "pets.zip")},
                                                {"pets", "<dir>"},
                                                {"pets/src", "<dir>"},
                                                {"pets/src/a.swift", "let a = 1\n"},
                                                {"pets/.gitignore", "build/\n"}}));
  // "pets" has an entry of its own and "pets/src" exists only as the parent of a file, yet both
  // must end up with the same mode. The check is skipped where the system gives no permission
  // bits.
  for (const char* dir : {"pets", "pets/src"}) {
    if (const auto bits = PermissionBits(tmp_.path() / dir)) {
      EXPECT_EQ(*bits, 0755) << dir;
    }
  }
}

// The earlier extraction is the destination joined with the archive's file
// name less a trailing ".zip", wherever the archive is; it is replaced
// whole. Everything else in the destination is merged with the archive:
// files of the same name replaced, others kept.
TEST_F(UnzipTest, EarlierExtractionIsTheArchivesNameInTheDestination) {
  struct Case {
    // The paths in `before` start at the working directory and those in `after` at `dest`, so
    // "sdk/notes.txt" before is "notes.txt" after.
    std::string label;
    std::string archive;  // relative to the working directory
    std::string dest;
    std::string name;  // the archive's top-level directory
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;  // below dest, the archive excepted
  };
  // Each case plants a decoy that a wrong way of finding the earlier extraction would delete.
  // Joining the destination with the archive's whole path would hit sdk/sdk/pets. Cutting the
  // first ".zip" out of "data.zipper.zip" would give "dataper.zip". Looking beside the archive
  // would hit downloads/pets.
  const std::vector<Case> cases = {
      {"an output directory",
       "sdk/pets.zip",
       "sdk",
       "pets",
       {{"sdk/pets/old.txt", "old"},
        {"sdk/pets/a.txt", "an older and much longer content"},
        {"sdk/sdk/pets/other.txt", "other"},
        {"sdk/README.md", "old readme"},
        {"sdk/notes.txt", "notes"}},
       {{"pets", "<dir>"},
        {"pets/a.txt", "new"},
        {"sdk", "<dir>"},
        {"sdk/pets", "<dir>"},
        {"sdk/pets/other.txt", "other"},
        {"README.md", "new readme"},
        {"notes.txt", "notes"}}},
      {"\".zip\" inside the name",
       "sdk/data.zipper.zip",
       "sdk",
       "data.zipper",
       {{"sdk/data.zipper/old.txt", "old"}, {"sdk/dataper.zip/kept.txt", "kept"}},
       {{"data.zipper", "<dir>"},
        {"data.zipper/a.txt", "new"},
        {"README.md", "new readme"},
        {"dataper.zip", "<dir>"},
        {"dataper.zip/kept.txt", "kept"}}},
      {"an archive elsewhere",
       "downloads/pets.zip",
       "sdk",
       "pets",
       {{"sdk/pets/old.txt", "old"}, {"downloads/pets/kept.txt", "kept"}},
       {{"pets", "<dir>"}, {"pets/a.txt", "new"}, {"README.md", "new readme"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    ScopedWorkingDirectory cwd(tmp.path());
    for (const auto& [path, content] : c.before) WriteFile(tmp.path() / path, content);
    makeZip(tmp.path() / c.archive, {{.name = c.name + "/a.txt", .data = "new"},
                                     {.name = "README.md", .data = "new readme"}});
    // Kept from before the run, because in two of the cases the archive lies in the very directory
    // that is being merged.
    const std::string archiveBytes = ReadFile(c.archive);

    const auto result = unzip(c.archive, c.dest, {.force = true});
    ASSERT_TRUE(result) << result.error().message;

    auto after = snapshot(tmp.path() / c.dest);
    // The snapshot's keys are relative to `dest`, so the archive's path is made relative as well.
    // For the archive in downloads this gives a path starting with "..", which matches no key, and
    // nothing is erased.
    after.erase(fs::relative(c.archive, c.dest).string());
    after.erase(".oxtel-sdk-" + c.name + ".json");
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(ReadFile(c.archive), archiveBytes);
    // `after` covers only what is below `dest`. Files planted elsewhere, such as
    // downloads/pets/kept.txt, are checked here one by one.
    for (const auto& [path, content] : c.before) {
      if (!path.starts_with(c.dest + "/")) {
        EXPECT_EQ(ReadFile(path), content) << path;
      }
    }
  }
}

// The manifest lists every path the run made (not the user's directory it
// merged into), each file with its size and SHA-256, and the run's facts.
TEST_F(UnzipTest, TheManifestRecordsWhatWasWritten) {
  ScopedWorkingDirectory cwd(tmp_.path());
  // docs exists before the run, so the manifest may list docs/api.md but neither docs itself nor
  // mine.md.
  fs::create_directories("sdk/docs");
  WriteFile("sdk/docs/mine.md", "mine");
  makeZip("sdk/pets.zip", {{.name = "pets/src/a.swift", .data = "let a = 1\n"},
                           {.name = "docs/api.md", .data = "api"},
                           {.name = "README.md", .data = "readme"}});

  const auto result = unzip("sdk/pets.zip", "sdk", {.platform = "ios_swift", .job_id = "job-7"});
  ASSERT_TRUE(result) << result.error().message;
  // docs was there before, but sdk/pets was not, and only that would count as an earlier
  // extraction.
  EXPECT_FALSE(result->earlier);

  const auto manifest = nlohmann::json::parse(ReadFile("sdk/.oxtel-sdk-pets.json"));
  EXPECT_EQ(manifest["sdk_name"], "pets");
  EXPECT_EQ(manifest["platform"], "ios_swift");
  EXPECT_EQ(manifest["job_id"], "job-7");
  EXPECT_TRUE(std::regex_match(manifest["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // Builds the expected record of a file without its modification time, which the test cannot know
  // beforehand.
  const auto file = [](const std::string& path, const std::string& data) {
    return nlohmann::json{
        {"path", path}, {"type", "file"}, {"size", data.size()}, {"sha256", sha256Hex(data)}};
  };
  // Each file's modification time as it was written, in nanoseconds.
  nlohmann::json paths = manifest["paths"];
  // `paths` is a copy, so fields can be dropped from it. Each time is compared with the one on
  // disk and then erased, which leaves records that can be compared whole with the expected ones.
  for (nlohmann::json& item : paths) {
    if (item["type"] != "file") continue;
    const auto info = util::os::Files().Stat("sdk/" + item["path"].get<std::string>(),
                                             util::os::Links::kDoNotFollow);
    ASSERT_TRUE(info) << item;
    EXPECT_EQ(item["modified"], info->modified) << item;
    item.erase("modified");
  }
  // JSON arrays compare in order, so this also pins the order of the list: that of the archive's
  // entries, with the directories made for a file ahead of it. "docs" is absent because the run
  // did not make it.
  EXPECT_EQ(paths, (nlohmann::json{{{"path", "pets"}, {"type", "directory"}},
                                   {{"path", "pets/src"}, {"type", "directory"}},
                                   file("pets/src/a.swift", "let a = 1\n"),
                                   file("docs/api.md", "api"),
                                   file("README.md", "readme")}));
  // No work directory is left.
  for (const auto& item : fs::directory_iterator("sdk")) {
    EXPECT_FALSE(item.path().filename().string().starts_with(".oxtel-unzip-")) << item.path();
  }
}

// Counts the reads of files below "pets" (the earlier extraction).
class CountEarlierReads : public util::os::FileSystemWrapper {
 public:
  CountEarlierReads() : FileSystemWrapper(&util::os::PlatformFiles()) {}
  util::os::Result<std::size_t> Read(const util::os::Handle& file, char* buffer,
                                     std::size_t capacity) override {
    // Every read is counted, whatever the file. The count speaks for the tree only because the
    // wrapper is put in place around the comparison alone.
    ++reads;
    return base().Read(file, buffer, capacity);
  }
  int reads = 0;
};

// An untouched earlier tree is judged by its files' sizes and modification
// times, without reading them; a file whose time moved but whose content is
// the same is read, and still gives way.
TEST_F(UnzipTest, AnUntouchedEarlierTreeIsNotReadAgain) {
  ScopedWorkingDirectory cwd(tmp_.path());
  // Twenty files make the difference plain: reading them all would take at least twenty calls.
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 20; ++i) {
    entries.push_back(
        {.name = "pets/f" + std::to_string(i) + ".txt", .data = std::string(5000, 'x')});
  }
  makeZip("sdk/pets.zip", entries);
  ASSERT_TRUE(unzip("sdk/pets.zip", "sdk"));
  // Past the clock's step, so that the files are older than the manifest.
  const auto manifest = fs::path("sdk/.oxtel-sdk-pets.json");
  fs::last_write_time(manifest, fs::last_write_time(manifest) + std::chrono::seconds(2));

  // The untouched round comes first. Its replacement writes the files and the manifest anew, so
  // the second round again starts from a matching pair and then moves one time.
  for (const bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "one file's time moved" : "untouched");
    if (touched) {
      // The time moves back, not forward, so the file stays older than the manifest and differs
      // only from the time recorded for it.
      fs::last_write_time("sdk/pets/f3.txt",
                          fs::last_write_time("sdk/pets/f3.txt") - std::chrono::seconds(10));
    }
    makeZip("sdk/pets.zip", entries);
    // What the check reads of the tree: nothing, or with a time moved that file.
    const auto root = util::os::Files().Open("sdk", {.directory = true});
    ASSERT_TRUE(root);
    // The manifest is read before the counting starts, so its own reads do not show up in the
    // result.
    const auto earlier = ReadManifest(*root, manifest.filename().string());
    ASSERT_TRUE(earlier);
    CountEarlierReads counting;
    Differences checked;
    {
      // The scope ends with this block, so the replacement further down works on the usual file
      // system and adds nothing to the count.
      const util::os::ScopedFileSystem scoped(counting);
      checked = CompareWithTree(*root, *earlier, 10);
    }
    // No difference is reported in either round: the touched file has a new time but the same 5000
    // bytes.
    EXPECT_TRUE(checked.shown.empty());
    // The two calls are what the one touched file costs. The other nineteen are still judged
    // without being opened for reading.
    EXPECT_EQ(counting.reads, touched ? 2 : 0);
    // This run is not forced. It succeeds in the second round too, which shows that a moved time
    // alone does not make a file count as edited.
    ASSERT_TRUE(unzip("sdk/pets.zip", "sdk"));
    // The replacement wrote a new manifest, so it has to be moved past the files' times again for
    // the next round.
    fs::last_write_time(manifest, fs::last_write_time(manifest) + std::chrono::seconds(2));
  }
}

// A replacement removes what the earlier manifest listed and the archive
// no longer has, wherever it lies, and says what changed.
TEST_F(UnzipTest, AReplacementSaysWhatChangedAndDropsWhatIsGone) {
  ScopedWorkingDirectory cwd(tmp_.path());
  // The user's file shares docs with the archive's docs/old/api.md. The replacement has to remove
  // docs/old, which it empties, and keep docs.
  WriteFile("sdk/docs/mine.md", "the user's");
  makeZip("sdk/pets.zip", {{.name = "pets/same.txt", .data = "same"},
                           {.name = "pets/edited.txt", .data = "v1"},
                           {.name = "pets/gone.txt", .data = "gone"},
                           {.name = "docs/old/api.md", .data = "old api"},
                           {.name = "README.md", .data = "readme"}});
  // Neither run is forced: the first finds no earlier extraction, and the second finds the tree
  // just as its manifest describes it.
  ASSERT_TRUE(unzip("sdk/pets.zip", "sdk"));
  // One file for each outcome: same.txt is kept, edited.txt changes from v1 to v2, new.txt is
  // added, and gone.txt, docs/old/api.md and README.md are dropped.
  makeZip("sdk/pets.zip", {{.name = "pets/same.txt", .data = "same"},
                           {.name = "pets/edited.txt", .data = "v2"},
                           {.name = "pets/new.txt", .data = "new"}});

  const auto result = unzip("sdk/pets.zip", "sdk");
  ASSERT_TRUE(result) << result.error().message;

  EXPECT_TRUE(result->earlier);
  // same.txt must appear in none of the three lists, since its content did not change.
  EXPECT_EQ(result->added, std::vector<std::string>{"pets/new.txt"});
  EXPECT_EQ(result->changed, std::vector<std::string>{"pets/edited.txt"});
  // The list is expected in byte order, where capitals precede small letters, and not in the order
  // of the archive, which had README.md last.
  EXPECT_EQ(result->removed,
            (std::vector<std::string>{"README.md", "docs/old/api.md", "pets/gone.txt"}));
  auto after = snapshot("sdk");
  after.erase("pets.zip");
  after.erase(".oxtel-sdk-pets.json");
  EXPECT_EQ(after, (std::map<std::string, std::string>{{"docs", "<dir>"},
                                                       {"docs/mine.md", "the user's"},
                                                       {"pets", "<dir>"},
                                                       {"pets/same.txt", "same"},
                                                       {"pets/edited.txt", "v2"},
                                                       {"pets/new.txt", "new"}}));
}

// Neither fresh nor dest exists, and the archive has no entries for a or a/b, so every directory
// on the way to c.txt must be made by the run.
TEST_F(UnzipTest, CreatesTheDestinationAndMissingParents) {
  const std::string archive =
      makeZip(tmp_.path() / "sdk.zip", {{.name = "a/b/c.txt", .data = "c"}});
  const fs::path dest = tmp_.path() / "fresh/dest";

  ASSERT_TRUE(unzip(archive, dest.string()));

  EXPECT_EQ(ReadFile(dest / "a/b/c.txt"), "c");
  // The empty string stands for the destination itself, which must get the same mode as the
  // directories below it.
  for (const char* dir : {"", "a", "a/b"}) {
    if (const auto bits = PermissionBits(dest / dir)) {
      EXPECT_EQ(*bits, 0755) << dir;
    }
  }
}

// A refused or failing archive changes nothing: the archive is where
// generate puts it (sdk/pets.zip, extracted into sdk), and the earlier
// extraction sdk/pets, the rest of sdk and everything outside stay as they
// were, with no work directory left behind.
TEST_F(UnzipTest, RefusedArchivesChangeNothing) {
  // The accented letter takes two bytes, so the name has 149 characters but 146 + 2 + 2 = 150
  // bytes. A count of characters would come out one short.
  const std::string name150 = std::string(146, 'n') + "\xC3\xA9" + "xy";
  // This one is a directory entry, and its expected error has the form of a failed write, unlike
  // the 150-byte file name, which is refused with a text of its own.
  const std::string longDirectory = "pets/" + std::string(300, 'd');
  struct Case {
    std::string label;
    // makeZip gets these after a sound first entry, except when the list is empty and `raw` is
    // written out instead.
    std::vector<ZipEntry> entries;  // empty: `raw` is the archive
    std::string raw;
    std::function<std::string(const fs::path&)> damage;  // gives the expected text
    std::string error;                                   // the whole text
  };
  // The absolute entry name points into this directory, so a file that escaped would be seen here.
  // It lies outside the tree that the snapshots cover.
  TempDir outside;
  const std::string absolute = (outside.path() / "evil.txt").string();
  const std::string notAZip = "Cannot read the archive sdk/pets.zip: Not a zip archive";
  // The expected texts are whole messages. Those about an entry's name quote it as the archive
  // spells it, such as "pets/../.env", and not in its cleaned form, while those about writing give
  // the path below sdk.
  const std::vector<Case> cases = {
      {"climbs out",
       {{.name = "../evil.txt", .data = "x"}},
       "",
       nullptr,
       "../evil.txt points outside the destination directory"},
      {"climbs out later",
       {{.name = "pets/../../evil.txt", .data = "x"}},
       "",
       nullptr,
       "pets/../../evil.txt points outside the destination directory"},
      {"absolute",
       {{.name = absolute, .data = "x"}},
       "",
       nullptr,
       absolute + " points outside the destination directory"},
      {"backslashes climb out",
       {{.name = "..\\evil.txt", .data = "x"}},
       "",
       nullptr,
       "..\\evil.txt points outside the destination directory"},
      {"file at the destination itself",
       {{.name = "pets/..", .data = "x"}},
       "",
       nullptr,
       "pets/.. points outside the destination directory"},
      {"name of 150 bytes",
       {{.name = name150, .data = "x"}},
       "",
       nullptr,
       name150 + " name is too long"},
      {"dot directory at the top",
       {{.name = ".git/hooks/pre-commit", .data = "#!/bin/sh\n", .attr = unixAttr(0100755)}},
       "",
       nullptr,
       ".git/hooks/pre-commit is refused: names at the top of an archive may not start with "
       "\".\""},
      {"dot file at the top after cleaning",
       {{.name = "pets/../.env", .data = "x"}},
       "",
       nullptr,
       "pets/../.env is refused: names at the top of an archive may not start with \".\""},
      {"not a zip archive", {}, "just some text, long enough to be looked at", nullptr, notAZip},
      {"empty file", {}, "", nullptr, notAZip},
      {"bad CRC",
       {{.name = "pets/b.txt", .data = "checked by crc"}},
       "",
       [](const fs::path& archive) {
         std::string bytes = ReadFile(archive);
         // The replacement has the same length, so sizes and offsets still agree and only the
         // checksum is wrong. It needs the data to be stored uncompressed: if "crc" were not
         // found, replace would throw.
         bytes.replace(bytes.find("crc"), 3, "CRC");
         WriteFile(archive, bytes);
         return std::string("Cannot read the archive sdk/pets.zip: CRC error");
       },
       ""},
      {"file, then a directory of the same name",
       {{.name = "pets/a", .data = "a"}, {.name = "pets/a/b", .data = "b"}},
       "",
       nullptr,
       "Cannot write sdk/pets/a: Not a directory"},
      {"directory, then a file of the same name",
       {{.name = "pets/a/"}, {.name = "pets/a", .data = "a"}},
       "",
       nullptr,
       "Cannot write sdk/pets/a: Is a directory"},
      {"directory name of 300 bytes",
       {{.name = longDirectory + "/"}},
       "",
       nullptr,
       "Cannot write sdk/" + longDirectory + ": File name too long"},
      {"declared sizes over 200 times the archive",
       {{.name = "pets/big.txt", .data = "x"}},
       "",
       [](const fs::path& archive) {
         declareSize(archive, "pets/big.txt", 0x10000000);
         // The 5 bytes are the "first" of pets/first.txt, since the limit applies to the sum of
         // all entries: 5 + 268435456 = 268435461. At 200 times its size, an archive would need
         // more than 1.3 million bytes to be allowed that much.
         return "The archive sdk/pets.zip would unpack to " + std::to_string(5 + 0x10000000) +
                " bytes, more than the " + std::to_string(200 * fs::file_size(archive)) +
                " bytes allowed";
       },
       ""},
      {"less data than declared",
       {{.name = "pets/big.txt", .data = std::string(1000, 's')}},
       "",
       [](const fs::path& archive) {
         // The entry holds 1000 bytes, so a declared 1001 is short by just one. That stays far
         // below the size limit and must be noticed by reading the data.
         declareSize(archive, "pets/big.txt", 1001);
         return std::string("Cannot read the archive sdk/pets.zip: Zip archive inconsistent");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    ScopedWorkingDirectory cwd(tmp.path());
    // Planted by hand, with no manifest, so that a failed run has an earlier extraction it could
    // wrongly lose.
    WriteFile("sdk/pets/old.txt", "earlier extraction");
    WriteFile("sdk/other.txt", "other");
    const fs::path archive = "sdk/pets.zip";
    std::string error = c.error;
    if (c.entries.empty()) {
      WriteFile(archive, c.raw);
    } else {
      // The sound entry comes ahead of the bad ones, so a run that had already written something
      // must still leave no trace of it.
      std::vector<ZipEntry> entries = {{.name = "pets/first.txt", .data = "first"}};
      entries.insert(entries.end(), c.entries.begin(), c.entries.end());
      makeZip(archive, entries);
      // The damage needs the finished archive. Its return value takes the place of the empty
      // `error`, because some texts depend on the archive's size.
      if (c.damage) error = c.damage(archive);
    }
    // Taken only now, after the archive is built and damaged, so the later comparison covers the
    // archive's own bytes too.
    const auto before = snapshot(tmp.path());

    const auto result = unzip(archive.string(), "sdk", {.force = true});

    // An unexpected success shows up as "no error" against the expected text, and error() is
    // called only when there is one.
    EXPECT_EQ(result ? "no error" : result.error().message, error);
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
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
  // Less ".zip", the first name is empty and would mean the destination itself, and "...zip"
  // leaves "..", its parent. The last has no ".zip" to lose, so the extraction's path would be the
  // archive's own.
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
    // One file is planted at each level that a wrong removal could reach: the working directory,
    // its parent and the output directory.
    WriteFile(tmp.path() / "work/kept.txt", "kept");
    WriteFile(tmp.path() / "work/out/kept.txt", "kept");
    makeZip(tmp.path() / "work" / c.archive, {{.name = "new.txt", .data = "new"}});
    ScopedWorkingDirectory cwd(tmp.path() / "work");

    // Not forced, and still expected to succeed although the destination already holds files: none
    // of these names gives an earlier extraction to replace, so the archive is simply merged.
    ASSERT_TRUE(unzip(c.archive, c.dest));

    EXPECT_EQ(ReadFile(tmp.path() / "sibling.txt"), "sibling");
    EXPECT_EQ(ReadFile(tmp.path() / "work/kept.txt"), "kept");
    EXPECT_EQ(ReadFile(tmp.path() / "work/out/kept.txt"), "kept");
    // This matters most for the archive named "sdk", which a removal by name alone would delete.
    EXPECT_TRUE(fs::exists(tmp.path() / "work" / c.archive));
    EXPECT_EQ(ReadFile(tmp.path() / "work" / c.dest / "new.txt"), "new");
  }
}

}  // namespace
}  // namespace oxtel::plugin::archive
