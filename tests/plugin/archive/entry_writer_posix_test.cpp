/*
 * Checks what extraction puts on disk, first with an archive from the system's zip tool and then
 * with an entry that declares too small a size. The first test compares contents, modes and the
 * handling of a symbolic link. The second lowers the process's file size limit around the call to
 * unzip, so that writing too much would surface as a different error from the expected one.
 */
#include "plugin/archive/entry_writer.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin/archive/unzip.h"
#include "support/archive_fixture.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::RunBinary;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

using EntryWriterTest = UnzipTest;

TEST_F(EntryWriterTest, ArchiveMadeByTheZipTool) {
  const fs::path staging = tmp_.path() / "staging";
  WriteFile(staging / "pets/src/a.swift", "let a = 1\n");
  WriteFile(staging / "pets/run.sh", "#!/bin/sh\n");
  fs::permissions(staging / "pets/run.sh", fs::perms(0755));
  fs::create_directories(staging / "pets/empty");
  fs::create_symlink("src/a.swift", staging / "pets/link");
  // The option y stores the symbolic link as a link instead of following it, and r takes in the
  // empty directory. Running in the staging directory makes the entry names start with pets/.
  const auto made =
      RunBinary("/usr/bin/zip", {"-qry", tmp_.Join("pets.zip"), "pets"}, {}, staging.string());
  ASSERT_EQ(made.status, 0) << made.err;
  fs::remove_all(staging);

  ASSERT_TRUE(unzip(tmp_.Join("pets.zip"), tmp_.Join("dest")));

  const fs::path pets = tmp_.path() / "dest/pets";
  // The link comes out as a file containing its target's text, not as the contents of a.swift.
  EXPECT_EQ(snapshot(pets), (std::map<std::string, std::string>{{"src", "<dir>"},
                                                                {"src/a.swift", "let a = 1\n"},
                                                                {"run.sh", "#!/bin/sh\n"},
                                                                {"empty", "<dir>"},
                                                                {"link", "src/a.swift"}}));
  EXPECT_EQ(modeOf(pets / "run.sh") & 07777, 0755);
  EXPECT_EQ(modeOf(pets / "src/a.swift") & 07777, 0644);
  EXPECT_TRUE(S_ISREG(modeOf(pets / "link")));
}

// Sets the process's file size limit; a write past it fails with EFBIG
// instead of raising a signal. Both are put back.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
    // The signal has to be ignored before the limit drops, since its default action ends the
    // process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. Keeping the hard limit lets an unprivileged process raise the
    // soft one again in the destructor.
    const rlimit limit = {bytes, previous_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    // Comes after the limit is restored, so the old handler is never active under the lowered
    // limit.
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// An entry whose data runs past its declared size stops at that size: with
// writes past 64 KiB failing, a megabyte declared as a kilobyte ends with
// the mismatch, not with a failed write, and nothing changes.
TEST_F(EntryWriterTest, NoByteBeyondTheDeclaredSizeIsWritten) {
  ScopedWorkingDirectory cwd(tmp_.path());
  WriteFile("sdk/pets/old.txt", "earlier extraction");
  makeZip("sdk/pets.zip",
          {{.name = "pets/bomb.txt", .data = std::string(1'000'000, 'z'), .deflate = true}});
  declareSize("sdk/pets.zip", "pets/bomb.txt", 1000);
  // Taken after declareSize, which alters the archive inside this tree.
  const auto before = snapshot(tmp_.path());

  util::Result<UnzipChanges> result;
  {
    // 65,536 bytes lie between the declared 1,000 and the real 1,000,000, so only a write beyond
    // the declared size can reach the limit. The block ends it before the checks run.
    const ScopedFileSizeLimit limit(64 * 1024);
    result = unzip("sdk/pets.zip", "sdk", {.force = true});
  }

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "The data of pets/bomb.txt does not match the size the archive declares for it");
  EXPECT_EQ(snapshot(tmp_.path()), before);
}

}  // namespace
}  // namespace oxtel::plugin::archive
