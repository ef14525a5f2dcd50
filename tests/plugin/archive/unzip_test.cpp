#include "plugin/archive/unzip.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "plugin/i18n/i18n.h"
#include "support/allocation_limit.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::RunBinary;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

constexpr std::uint32_t kUnix = 3;
constexpr std::uint32_t kDos = 0;
constexpr std::uint32_t kNtfs = 10;

struct ZipEntry {
  std::string name;
  std::string data = {};
  std::size_t zeros = 0;                             // with no `data`: this many zero bytes
  std::optional<std::uint32_t> attr = std::nullopt;  // external attributes as stored
  std::optional<std::uint32_t> system = kUnix;
  bool deflate = false;
};

std::uint32_t unixAttr(std::uint32_t mode) { return mode << 16; }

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
        z.writestr(info, bytes(e["zeros"]) if e["zeros"] else bytes.fromhex(e["data"]))
        if "attr" in e:  # after writing: writestr fills in zero attributes
            info.external_attr = e["attr"]
)";

std::string makeZip(const fs::path& archive, const std::vector<ZipEntry>& entries,
                    bool zip64 = false) {
  nlohmann::json spec = {{"zip64", zip64}, {"entries", nlohmann::json::array()}};
  for (const ZipEntry& e : entries) {
    nlohmann::json entry = {
        {"name", e.name}, {"data", toHex(e.data)}, {"zeros", e.zeros}, {"deflate", e.deflate}};
    if (e.attr) entry["attr"] = *e.attr;
    if (e.system) entry["system"] = *e.system;
    spec["entries"].push_back(entry);
  }
  fs::create_directories(archive.parent_path());
  const TempDir work;
  const std::string specFile = WriteFile(work.path() / "spec.json", spec.dump());
  const auto result =
      RunBinary("/usr/bin/python3", {"-c", kMakeZip, archive.string(), specFile}, {});
  EXPECT_EQ(result.status, 0) << result.err;
  return archive.string();
}

// Rewrites the uncompressed size the archive declares for the entry `name`,
// in its central directory and in its local header.
void declareSize(const fs::path& archive, const std::string& name, std::uint32_t size) {
  std::string bytes = ReadFile(archive);
  const auto byteAt = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at)));
  };
  const auto u16 = [&](std::size_t at) { return byteAt(at) | byteAt(at + 1) << 8; };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
  };
  const std::size_t end = bytes.rfind(std::string("PK\5\6", 4));
  ASSERT_NE(end, std::string::npos);
  std::size_t at = u32(end + 16);
  bool found = false;
  for (std::uint32_t i = 0, count = u16(end + 10); i < count; ++i) {
    const std::size_t nameLength = u16(at + 28);
    if (bytes.substr(at + 46, nameLength) == name) {
      put32(at + 24, size);
      put32(u32(at + 42) + 22, size);
      found = true;
    }
    at += 46 + nameLength + u16(at + 30) + u16(at + 32);
  }
  ASSERT_TRUE(found) << name;
  WriteFile(archive, bytes);
}

// Every file and directory below `root`: relative path to content (files)
// or "<dir>" (directories) or "-> target" (symbolic links).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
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

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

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
  WriteFile(tmp_.path() / "pets/old.txt", "old");
  WriteFile(tmp_.path() / "pets/src/a.swift", "old swift");
  makeZip(tmp_.path() / "pets.zip", {{.name = "pets/"},
                                     {.name = "pets/src/a.swift", .data = "let a = 1\n"},
                                     {.name = "pets/.gitignore", .data = "build/\n"}});

  const auto result = unzip("pets.zip", ".", {.force = true});
  ASSERT_TRUE(result) << result.error();

  auto after = snapshot(tmp_.path());
  EXPECT_EQ(after.erase(".oxtel-sdk-pets.json"), 1U);
  EXPECT_EQ(after,
            (std::map<std::string, std::string>{{"pets.zip", ReadFile(tmp_.path() / "pets.zip")},
                                                {"pets", "<dir>"},
                                                {"pets/src", "<dir>"},
                                                {"pets/src/a.swift", "let a = 1\n"},
                                                {"pets/.gitignore", "build/\n"}}));
  EXPECT_EQ(modeOf(tmp_.path() / "pets") & 07777, 0755);
  EXPECT_EQ(modeOf(tmp_.path() / "pets/src") & 07777, 0755);
}

// The earlier extraction is the destination joined with the archive's file
// name less a trailing ".zip", wherever the archive is; it is replaced
// whole. Everything else in the destination is merged with the archive:
// files of the same name replaced, others kept.
TEST_F(UnzipTest, EarlierExtractionIsTheArchivesNameInTheDestination) {
  struct Case {
    std::string label;
    std::string archive;  // relative to the working directory
    std::string dest;
    std::string name;  // the archive's top-level directory
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;  // below dest, the archive excepted
  };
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
    const std::string archiveBytes = ReadFile(c.archive);

    const auto result = unzip(c.archive, c.dest, {.force = true});
    ASSERT_TRUE(result) << result.error();

    auto after = snapshot(tmp.path() / c.dest);
    after.erase(fs::relative(c.archive, c.dest).string());
    after.erase(".oxtel-sdk-" + c.name + ".json");
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(ReadFile(c.archive), archiveBytes);
    for (const auto& [path, content] : c.before) {
      if (!path.starts_with(c.dest + "/")) {
        EXPECT_EQ(ReadFile(path), content) << path;
      }
    }
  }
}

std::string sha256Hex(const std::string& data) {
  const TempDir work;
  const std::string file = WriteFile(work.path() / "data", data);
  const auto result = RunBinary("/usr/bin/sha256sum", {file}, {});
  return result.out.substr(0, 64);
}

// The manifest lists every path the run made (not the user's directory it
// merged into), each file with its size and SHA-256, and the run's facts.
TEST_F(UnzipTest, TheManifestRecordsWhatWasWritten) {
  ScopedWorkingDirectory cwd(tmp_.path());
  fs::create_directories("sdk/docs");
  WriteFile("sdk/docs/mine.md", "mine");
  makeZip("sdk/pets.zip", {{.name = "pets/src/a.swift", .data = "let a = 1\n"},
                           {.name = "docs/api.md", .data = "api"},
                           {.name = "README.md", .data = "readme"}});

  const auto result = unzip("sdk/pets.zip", "sdk", {.platform = "ios_swift", .job_id = "job-7"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->earlier);

  const auto manifest = nlohmann::json::parse(ReadFile("sdk/.oxtel-sdk-pets.json"));
  EXPECT_EQ(manifest["sdk_name"], "pets");
  EXPECT_EQ(manifest["platform"], "ios_swift");
  EXPECT_EQ(manifest["job_id"], "job-7");
  EXPECT_TRUE(std::regex_match(manifest["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  const auto file = [](const std::string& path, const std::string& data) {
    return nlohmann::json{
        {"path", path}, {"type", "file"}, {"size", data.size()}, {"sha256", sha256Hex(data)}};
  };
  EXPECT_EQ(manifest["paths"], (nlohmann::json{{{"path", "pets"}, {"type", "directory"}},
                                               {{"path", "pets/src"}, {"type", "directory"}},
                                               file("pets/src/a.swift", "let a = 1\n"),
                                               file("docs/api.md", "api"),
                                               file("README.md", "readme")}));
  // No work directory is left.
  for (const auto& item : fs::directory_iterator("sdk")) {
    EXPECT_FALSE(item.path().filename().string().starts_with(".oxtel-unzip-")) << item.path();
  }
}

// The earlier copy gives way only when the manifest says it is the
// program's own and it is untouched; otherwise nothing changes and the
// refusal names what is in the way. --force replaces whatever is there.
TEST_F(UnzipTest, OnlyTheProgramsOwnUntouchedFilesGiveWay) {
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
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(ReadFile("sdk/pets/a.txt"), "new a");
        EXPECT_EQ(ReadFile("sdk/README.md"), "readme");
        EXPECT_FALSE(fs::exists("sdk/pets/sub"));
      } else {
        EXPECT_EQ(result ? "no error" : result.error(), error);
        EXPECT_EQ(snapshot(tmp.path()), before);
      }
    }
  }
}

// A replacement removes what the earlier manifest listed and the archive
// no longer has, wherever it lies, and says what changed.
TEST_F(UnzipTest, AReplacementSaysWhatChangedAndDropsWhatIsGone) {
  ScopedWorkingDirectory cwd(tmp_.path());
  WriteFile("sdk/docs/mine.md", "the user's");
  makeZip("sdk/pets.zip", {{.name = "pets/same.txt", .data = "same"},
                           {.name = "pets/edited.txt", .data = "v1"},
                           {.name = "pets/gone.txt", .data = "gone"},
                           {.name = "docs/old/api.md", .data = "old api"},
                           {.name = "README.md", .data = "readme"}});
  ASSERT_TRUE(unzip("sdk/pets.zip", "sdk"));
  makeZip("sdk/pets.zip", {{.name = "pets/same.txt", .data = "same"},
                           {.name = "pets/edited.txt", .data = "v2"},
                           {.name = "pets/new.txt", .data = "new"}});

  const auto result = unzip("sdk/pets.zip", "sdk");
  ASSERT_TRUE(result) << result.error();

  EXPECT_TRUE(result->earlier);
  EXPECT_EQ(result->added, std::vector<std::string>{"pets/new.txt"});
  EXPECT_EQ(result->changed, std::vector<std::string>{"pets/edited.txt"});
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
  EXPECT_TRUE(S_ISREG(modeOf(pets / "link")));
}

TEST_F(UnzipTest, PermissionsFromTheArchiveWithoutSpecialBits) {
  ::umask(0);
  struct Case {
    ZipEntry entry;
    mode_t mode;
    bool directory;
  };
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

// Paths are walked part by part, so memory follows the archive's size
// however deep its entries go; entries of more than 256 levels are refused
// before anything changes.
TEST_F(UnzipTest, DeepEntriesStayInProportionAndPastTheLimitAreRefused) {
  std::string level256;
  for (int i = 0; i < 255; ++i) level256 += "d/";
  std::string tooDeep;
  for (int i = 0; i < 32'000; ++i) tooDeep += "d/";
  // Many distinct entries at the limit, with long parts: each one's
  // prefixes would add up to megabytes if they were kept whole, and written
  // out whole they come to more than the 16 MiB allowed.
  std::vector<ZipEntry> wide;
  const std::string part(60, 'p');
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
    WriteFile(tmp.path() / "dest/kept.txt", "kept");
    const auto before = snapshot(tmp.path() / "dest");

    const oxtel::testing::ScopedAllocationCount allocated;
    const auto result = unzip(archive, tmp.Join("dest"));
    const std::size_t bytes = allocated.bytes();

    EXPECT_LT(bytes, 4 * fs::file_size(archive) + (2 << 20));
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      std::string error = c.error;
      if (const auto at = error.find("ARCHIVE"); at != std::string::npos) {
        error.replace(at, 7, archive);
      }
      EXPECT_EQ(result ? "no error" : result.error(), error);
      EXPECT_EQ(snapshot(tmp.path() / "dest"), before);
    }
  }
  TempDir tmp;
  const std::string archive = makeZip(tmp.path() / "sdk.zip", {{.name = level256 + "f/"}});
  ASSERT_TRUE(unzip(archive, tmp.Join("dest")));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "dest" / (level256 + "f")));
}

TEST_F(UnzipTest, BackslashesSeparateDirectories) {
  const std::string archive = makeZip(
      tmp_.path() / "sdk.zip", {{.name = "pets\\src\\a.swift", .data = "a", .system = kDos}});

  ASSERT_TRUE(unzip(archive, tmp_.Join("dest")));

  EXPECT_EQ(ReadFile(tmp_.path() / "dest/pets/src/a.swift"), "a");
}

// A refused or failing archive changes nothing: the archive is where
// generate puts it (sdk/pets.zip, extracted into sdk), and the earlier
// extraction sdk/pets, the rest of sdk and everything outside stay as they
// were, with no work directory left behind.
TEST_F(UnzipTest, RefusedArchivesChangeNothing) {
  const std::string name150 = std::string(146, 'n') + "\xC3\xA9" + "xy";
  const std::string longDirectory = "pets/" + std::string(300, 'd');
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;  // empty: `raw` is the archive
    std::string raw;
    std::function<std::string(const fs::path&)> damage;  // gives the expected text
    std::string error;                                   // the whole text
  };
  TempDir outside;
  const std::string absolute = (outside.path() / "evil.txt").string();
  const std::string notAZip = "Cannot read the archive sdk/pets.zip: Not a zip archive";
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
         return "The archive sdk/pets.zip would unpack to " + std::to_string(5 + 0x10000000) +
                " bytes, more than the " + std::to_string(200 * fs::file_size(archive)) +
                " bytes allowed";
       },
       ""},
      {"less data than declared",
       {{.name = "pets/big.txt", .data = std::string(1000, 's')}},
       "",
       [](const fs::path& archive) {
         declareSize(archive, "pets/big.txt", 1001);
         return std::string("Cannot read the archive sdk/pets.zip: Zip archive inconsistent");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    ScopedWorkingDirectory cwd(tmp.path());
    WriteFile("sdk/pets/old.txt", "earlier extraction");
    WriteFile("sdk/other.txt", "other");
    const fs::path archive = "sdk/pets.zip";
    std::string error = c.error;
    if (c.entries.empty()) {
      WriteFile(archive, c.raw);
    } else {
      std::vector<ZipEntry> entries = {{.name = "pets/first.txt", .data = "first"}};
      entries.insert(entries.end(), c.entries.begin(), c.entries.end());
      makeZip(archive, entries);
      if (c.damage) error = c.damage(archive);
    }
    const auto before = snapshot(tmp.path());

    const auto result = unzip(archive.string(), "sdk", {.force = true});

    EXPECT_EQ(result ? "no error" : result.error(), error);
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

// Sets the process's file size limit; a write past it fails with EFBIG
// instead of raising a signal. Both are put back.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {bytes, previous_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// An entry whose data runs past its declared size stops at that size: with
// writes past 64 KiB failing, a megabyte declared as a kilobyte ends with
// the mismatch, not with a failed write, and nothing changes.
TEST_F(UnzipTest, NoByteBeyondTheDeclaredSizeIsWritten) {
  ScopedWorkingDirectory cwd(tmp_.path());
  WriteFile("sdk/pets/old.txt", "earlier extraction");
  makeZip("sdk/pets.zip",
          {{.name = "pets/bomb.txt", .data = std::string(1'000'000, 'z'), .deflate = true}});
  declareSize("sdk/pets.zip", "pets/bomb.txt", 1000);
  const auto before = snapshot(tmp_.path());

  util::Result<UnzipChanges> result;
  {
    const ScopedFileSizeLimit limit(64 * 1024);
    result = unzip("sdk/pets.zip", "sdk", {.force = true});
  }

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The data of pets/bomb.txt does not match the size the archive declares for it");
  EXPECT_EQ(snapshot(tmp_.path()), before);
}

// The limit of 4 GiB holds for archives big enough to pass the ratio.
TEST_F(UnzipTest, DeclaredSizesOverFourGibibytesAreRefused) {
  ScopedWorkingDirectory cwd(tmp_.path());
  const std::size_t stored = 22'000'000;
  makeZip("sdk/pets.zip",
          {{.name = "pets/stored.bin", .zeros = stored}, {.name = "pets/huge.bin", .data = "x"}});
  declareSize("sdk/pets.zip", "pets/huge.bin", 0xFFFFFFF0);
  ASSERT_GT(200 * fs::file_size("sdk/pets.zip"), stored + 0xFFFFFFF0);

  const auto result = unzip("sdk/pets.zip", "sdk");

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The archive sdk/pets.zip would unpack to " +
                                std::to_string(stored + 0xFFFFFFF0) +
                                " bytes, more than the 4294967296 bytes allowed");
  EXPECT_EQ(snapshot("sdk"),
            (std::map<std::string, std::string>{{"pets.zip", ReadFile("sdk/pets.zip")}}));
}

TEST_F(UnzipTest, DamagedArchivesFail) {
  const std::string archive =
      makeZip(tmp_.path() / "sdk.zip", {{.name = "sdk/a.txt", .data = "checked by crc"},
                                        {.name = "sdk/b.txt", .data = "second", .deflate = true}});
  const std::string good = ReadFile(archive);

  std::string badCrc = good;
  badCrc.replace(badCrc.find("crc"), 3, "CRC");
  WriteFile(archive, badCrc);
  auto result = unzip(archive, tmp_.Join("dest/sdk"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot read the archive " + archive + ": CRC error");
  // The destination made for the run goes again.
  EXPECT_FALSE(fs::exists(tmp_.path() / "dest"));

  // Unreadable archives leave the destination alone.
  WriteFile(tmp_.path() / "dest/sdk/old.txt", "previous extraction");
  const auto before = snapshot(tmp_.path() / "dest");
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

// An entry that meets a file where it needs a directory, or a directory
// where it writes a file, stops the run before anything is moved.
TEST_F(UnzipTest, ClashesWithTheDestinationChangeNothing) {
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
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(snapshot(tmp.path()), before);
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
    EXPECT_EQ(ReadFile(tmp.path() / "work" / c.dest / "new.txt"), "new");
  }
}

// Symbolic links in the destination are never followed: an entry whose
// path crosses one is refused, and nothing changes on either side.
TEST_F(UnzipTest, EntriesThroughSymbolicLinksAreRefused) {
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
    fs::create_symlink(tmp.path() / "elsewhere" / c.target, "sdk/" + c.link);
    makeZip("sdk/pets.zip", {{.name = "pets/a.txt", .data = "a"},
                             {.name = c.entry, .data = c.entry.ends_with('/') ? "" : "pwned"}});
    const auto before = snapshot(tmp.path());

    const auto result = unzip("sdk/pets.zip", "sdk");

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              c.entry + " would be written through the symbolic link sdk/" + c.link);
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

// The earlier extraction is replaced as it is: a symbolic link there is
// replaced as a link, and what it names stays. A destination named through
// a link is the user's own choice and is followed.
TEST_F(UnzipTest, SymbolicLinksAsTheEarlierExtractionOrTheDestination) {
  ScopedWorkingDirectory cwd(tmp_.path());
  WriteFile("elsewhere/pets/precious.txt", "precious");
  fs::create_directories("real");
  fs::create_directory_symlink(tmp_.path() / "real", "sdk");
  fs::create_directory_symlink(tmp_.path() / "elsewhere/pets", "real/pets");
  makeZip("sdk/pets.zip", {{.name = "pets/a.txt", .data = "a"}});

  const auto result = unzip("sdk/pets.zip", "sdk", {.force = true});
  ASSERT_TRUE(result) << result.error();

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

}  // namespace
}  // namespace oxtel::plugin::archive
