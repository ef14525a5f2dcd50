#include "host/common/file_helpers/file_helpers.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/common/file_helpers/file_helpers_fixture.h"
#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::host::file_helpers {
namespace {

namespace fs = std::filesystem;
namespace os = util::os;
using testing::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A file that does not tell its length is read to its end all the same.
TEST(FileHelpersTest, AFifoIsReadToItsEnd) {
  TempDir dir;
  const std::string big(200'000, 'x');
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo) << big; });
  EXPECT_EQ(ReadWholeFile(fifo), big);
  writer.join();
}

TEST(FileHelpersTest, AtomicWriteCreatesPrivateFilesAndDirectories) {
  TempDir dir;
  const std::string path = dir.Join("a/b/config.json");
  ASSERT_TRUE(WriteFileAtomic(path, "{}"));
  EXPECT_EQ(testing::ReadFile(path), "{}");
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(ModeOf(dir.Join("a")), 0700);
  EXPECT_EQ(ModeOf(dir.Join("a/b")), 0700);
  EXPECT_EQ(EntriesIn(dir.Join("a/b")), 1u);
}

TEST(FileHelpersTest, AtomicWriteKeepsPermissionBitsAndLinks) {
  TempDir dir;
  const std::string real = testing::WriteFile(dir.path() / "real.json", "old content, longer");
  fs::permissions(real, fs::perms(0640));
  const std::string link = dir.Join("link.json");
  fs::create_symlink("real.json", link);

  ASSERT_TRUE(WriteFileAtomic(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(real), "new");
  EXPECT_EQ(ModeOf(real), 0640);
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(FileHelpersTest, SaveFlushesTheNewContentBeforeTheRename) {
  TempDir dir;
  const std::string path = testing::WriteFile(dir.path() / "config.json", "old");
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  WatchedFiles files;
  {
    os::ScopedFileSystem scope(files);
    ASSERT_TRUE(WriteFileAtomic(path, "new"));
  }
  EXPECT_EQ(testing::ReadFile(path), "new");

  const auto& steps = files.steps;
  const auto rename = std::find_if(steps.begin(), steps.end(), [](const std::string& step) {
    return step.starts_with("rename ");
  });
  ASSERT_NE(rename, steps.end());
  const std::string temporary = rename->substr(7);
  EXPECT_NE(temporary, std::to_string(before.st_ino));
  EXPECT_NE(std::find(steps.begin(), rename, "sync " + temporary), rename)
      << "the temporary file was not flushed before it replaced the file";
}

// Runs `body` in a child process and returns its exit status (128 + signal
// when it was killed). Each test runs in a process of its own, so the child
// starts without other threads.
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FileHelpersTest, SaveFailingMidWriteKeepsTheOldContent) {
  TempDir dir;
  const std::string path = testing::WriteFile(dir.path() / "config.json", "old");
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const auto saved = WriteFileAtomic(path, std::string(1024 * 1024, 'n'));
    if (saved) return 1;
    return saved.error().message == "write " + path + ": file too large" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::ReadFile(path), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(FileHelpersTest, FullDiskKeepsTheOldContent) {
  TempDir dir;
  const std::string disk = dir.Join("disk");
  fs::create_directory(disk);
  const std::string path = disk + "/config.json";
  constexpr int kCannotMount = 77;
  // A 64 KiB file system, mounted in a mount namespace of the child only.
  const int status = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return kCannotMount;
    }
    if (!WriteFileAtomic(path, "old")) return 1;
    const auto saved = WriteFileAtomic(path, std::string(1024 * 1024, 'n'));
    if (saved) return 2;
    if (saved.error().message != "write " + path + ": no space left on device") return 3;
    if (testing::ReadFile(path) != "old") return 4;
    if (EntriesIn(disk) != 1u) return 5;
    return 0;
  });
  if (status == kCannotMount) GTEST_SKIP() << "no permission to mount a small file system here";
  EXPECT_EQ(status, 0);
}

TEST(FileHelpersTest, AbandonedTemporaryIsRemovedByTheNextSave) {
  TempDir dir;
  const std::string path = testing::WriteFile(dir.path() / "config.json", "old");
  // Left by a writer that died: nobody holds it.
  const std::string abandoned = testing::WriteFile(dir.path() / ".config.json.tmp-a1B2c3", "par");
  // Held by a writer at work (a lock on another open file description).
  const std::string held = testing::WriteFile(dir.path() / ".config.json.tmp-Z9y8X7", "wor");
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Not a temporary file of this save.
  testing::WriteFile(dir.path() / ".other.json.tmp-a1B2c3", "x");

  ASSERT_TRUE(WriteFileAtomic(path, "new"));
  EXPECT_EQ(testing::ReadFile(path), "new");
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(dir.path() / ".other.json.tmp-a1B2c3"));

  ::close(holder);
  ASSERT_TRUE(WriteFileAtomic(path, "newer"));
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

// A writer killed at any point leaves either the previous or the new
// content, whole; the next save clears what it left.
TEST(FileHelpersTest, SaveKilledMidWayLeavesAWholeFile) {
  TempDir dir;
  const std::string path = dir.Join("config.json");
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  ASSERT_TRUE(WriteFileAtomic(path, std::string(kSize, 'a')));
  for (const int delay_ms : {5, 20, 60}) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (char c = 'b';; c = c == 'z' ? 'b' : static_cast<char>(c + 1)) {
        (void)WriteFileAtomic(path, std::string(kSize, c));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const std::string content = testing::ReadFile(path);
    ASSERT_EQ(content.size(), kSize) << delay_ms;
    EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos) << delay_ms;
  }
  ASSERT_TRUE(WriteFileAtomic(path, "next run"));
  EXPECT_EQ(testing::ReadFile(path), "next run");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// Two processes saving the same files at once: every save succeeds, and the
// files end whole, holding one of the saves.
TEST(FileHelpersTest, ConcurrentSavesLoseNeitherFile) {
  TempDir dir;
  const std::string first = dir.Join("a/config.json");
  const std::string second = dir.Join("b/config.json");
  std::vector<pid_t> children;
  for (const char writer : {'x', 'y'}) {
    const pid_t child = ::fork();
    if (child == 0) {
      int failures = 0;
      for (int i = 0; i < 50; ++i) {
        const std::string content = std::string(1000 + i, writer);
        failures += WriteFileAtomic(first, content) ? 0 : 1;
        failures += WriteFileAtomic(second, content) ? 0 : 1;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const std::string& path : {first, second}) {
    const std::string content = testing::ReadFile(path);
    ASSERT_EQ(content.size(), 1049u) << path;
    EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
    EXPECT_EQ(EntriesIn(fs::path(path).parent_path()), 1u);
  }
}

// A temporary file that no process holds was left by one that died; one that
// is held belongs to a writer still running, and other targets' files (and
// those of another tag) are not this writer's business.
TEST(AtomicFileTest, OpeningRemovesOnlyAbandonedFilesOfTheSameTarget) {
  TempDir dir;
  testing::WriteFile(dir.path() / ".pets.zip.part-Ab12Cd", "abandoned");
  const std::string held = testing::WriteFile(dir.path() / ".pets.zip.part-Xy34Zw", "running");
  testing::WriteFile(dir.path() / ".other.zip.part-Ab12Cd", "another target");
  testing::WriteFile(dir.path() / ".pets.zip.part-longer-name", "not ours");
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  AtomicFile running(dir.Join("pets.zip"), PartOptions());
  ASSERT_TRUE(running.Open());
  AtomicFile second(dir.Join("pets.zip"), PartOptions());
  ASSERT_TRUE(second.Open());
  ::close(holder);

  EXPECT_FALSE(fs::exists(dir.path() / ".pets.zip.part-Ab12Cd"));
  // Held, another target's, the longer name and the two running writers.
  EXPECT_EQ(FilesIn(dir.path()).size(), 5u);
  ASSERT_TRUE(running.Commit());
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(FilesIn(dir.path()),
            (std::vector<std::string>{".other.zip.part-Ab12Cd", ".pets.zip.part-Xy34Zw",
                                      ".pets.zip.part-longer-name", "pets.zip"}));
}

TEST(AtomicFileTest, ATerminatingSignalRemovesTheTemporaryFile) {
  TempDir dir;
  const std::string target = testing::WriteFile(dir.path() / "pets.zip", "old");
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGTERM, SIG_DFL);
    AtomicFile file(target, PartOptions());
    if (!file.Open() || !file.Write("partial")) ::_exit(9);
    ::kill(::getpid(), SIGTERM);
    ::_exit(8);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"pets.zip"});
  EXPECT_EQ(testing::ReadFile(target), "old");
}

TEST(FileHelpersTest, ReportsRefusedAccess) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
  TempDir dir;
  const std::string locked = dir.Join("locked");
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms(0500));
  const auto denied = WriteFileAtomic(locked + "/config.json", "new");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "open " + locked + "/config.json: permission denied");

  const std::string unreadable = testing::WriteFile(dir.path() / "unreadable", "{}");
  fs::permissions(unreadable, fs::perms(0200));
  const auto read = ReadWholeFile(unreadable);
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().not_found);
  EXPECT_EQ(read.error().message, "open " + unreadable + ": permission denied");
}

}  // namespace
}  // namespace oxtel::host::file_helpers
