#include "sdk/common/http/download_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace oxtel::sdk::http {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DownloadFileTest, LimitIsTheLargestAcceptedSize) {
  testing::TempDir dir;
  const std::string target = dir.Join("pets.zip");
  {
    DownloadFile file(target, 10);
    ASSERT_TRUE(file.Open(10));
    ASSERT_TRUE(file.Write("01234", 5));
    ASSERT_TRUE(file.Write("56789", 5));
    ASSERT_TRUE(file.Commit({}));
  }
  EXPECT_EQ(testing::ReadFile(target), "0123456789");

  DownloadFile grown(target, 10);
  ASSERT_TRUE(grown.Open(0));
  ASSERT_TRUE(grown.Write("0123456789", 10));
  const auto past = grown.Write("x", 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "the download is larger than 10 bytes");

  // An announced length above the limit creates nothing: a missing
  // directory would have been the error otherwise.
  DownloadFile announced(dir.Join("missing/pets.zip"), std::uint64_t{4} << 30);
  const auto opened = announced.Open((std::uint64_t{4} << 30) + 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the download is larger than 4 GiB");
  EXPECT_EQ(DownloadTooLarge(std::uint64_t{3} << 20), "the download is larger than 3 MiB");
}

TEST(DownloadFileTest, ARefusedOrUncommittedFileLeavesTheTargetAsItWas) {
  testing::TempDir dir;
  const std::string target = testing::WriteFile(dir.path() / "pets.zip", "old");
  std::string checked;
  {
    DownloadFile file(target, 100);
    ASSERT_TRUE(file.Open(0));
    ASSERT_TRUE(file.Write("new", 3));
    const auto committed = file.Commit([&](const std::string& path) -> util::Status {
      checked = testing::ReadFile(path);
      return util::Fail("not a zip archive");
    });
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "not a zip archive");
  }
  EXPECT_EQ(checked, "new");
  {
    DownloadFile file(target, 100);
    ASSERT_TRUE(file.Open(0));
    ASSERT_TRUE(file.Write("new", 3));
  }
  EXPECT_EQ(testing::ReadFile(target), "old");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"pets.zip"});
}

// A temporary file that no process holds was left by one that died; one that
// is held belongs to a download still running, and other targets' files are
// not this download's business.
TEST(DownloadFileTest, OpeningRemovesOnlyAbandonedFilesOfTheSameTarget) {
  testing::TempDir dir;
  testing::WriteFile(dir.path() / ".pets.zip.part-Ab12Cd", "abandoned");
  const std::string held = testing::WriteFile(dir.path() / ".pets.zip.part-Xy34Zw", "running");
  testing::WriteFile(dir.path() / ".other.zip.part-Ab12Cd", "another target");
  testing::WriteFile(dir.path() / ".pets.zip.part-longer-name", "not ours");
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  DownloadFile running(dir.Join("pets.zip"), 100);
  ASSERT_TRUE(running.Open(0));
  DownloadFile second(dir.Join("pets.zip"), 100);
  ASSERT_TRUE(second.Open(0));
  ::close(holder);

  EXPECT_FALSE(fs::exists(dir.path() / ".pets.zip.part-Ab12Cd"));
  // Held, another target's, the longer name and the two running downloads.
  EXPECT_EQ(FilesIn(dir.path()).size(), 5u);
  ASSERT_TRUE(running.Commit({}));
  ASSERT_TRUE(second.Commit({}));
  EXPECT_EQ(FilesIn(dir.path()),
            (std::vector<std::string>{".other.zip.part-Ab12Cd", ".pets.zip.part-Xy34Zw",
                                      ".pets.zip.part-longer-name", "pets.zip"}));
}

TEST(DownloadFileTest, ATerminatingSignalRemovesTheTemporaryFile) {
  testing::TempDir dir;
  const std::string target = testing::WriteFile(dir.path() / "pets.zip", "old");
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGTERM, SIG_DFL);
    DownloadFile file(target, 100);
    if (!file.Open(0) || !file.Write("partial", 7)) ::_exit(9);
    ::kill(::getpid(), SIGTERM);
    ::_exit(8);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"pets.zip"});
  EXPECT_EQ(testing::ReadFile(target), "old");
}

}  // namespace
}  // namespace oxtel::sdk::http
