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

#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::host::file_helpers {
namespace {

namespace fs = std::filesystem;
namespace os = util::os;
using testing::TempDir;

// Watches the flush and rename steps of a save ("sync <inode>", "rename
// <inode>": the file each one met) and makes the one it is told to fail.
class WatchedFiles final : public os::FileSystemWrapper {
 public:
  WatchedFiles() : os::FileSystemWrapper(&os::Files()) {}

  std::vector<std::string> steps;
  std::optional<os::Error> fail_sync;
  std::optional<os::Error> fail_rename;
  int fail_write = 0;  // the write (1 for the first) that finds the disk full; 0: none

  os::Status Sync(const os::Handle& file) override {
    steps.push_back("sync " + InodeOf(base().Info(file)));
    if (fail_sync) return os::Fail(*fail_sync);
    return base().Sync(file);
  }
  os::Status Write(const os::Handle& file, std::string_view data) override {
    if (++writes_ == fail_write) return os::Fail(os::ErrorOfKind(os::ErrorKind::kNoSpace));
    return base().Write(file, data);
  }
  os::Status Rename(const std::string& from, const std::string& to, os::RenameMode mode) override {
    steps.push_back("rename " + InodeOf(base().Stat(from, os::Links::kDoNotFollow)));
    if (fail_rename) return os::Fail(*fail_rename);
    return base().Rename(from, to, mode);
  }

  static std::string InodeOf(const os::Result<os::FileInfo>& info) {
    return info ? std::to_string(info->inode) : "?";
  }

 private:
  int writes_ = 0;
};

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::size_t EntriesIn(const fs::path& directory) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), {}));
}

std::vector<std::string> FilesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The options of a download's file.
AtomicFile::Options PartOptions() {
  AtomicFile::Options options;
  options.tag = "part";
  options.mode = 0644;
  return options;
}

TEST(FileHelpersTest, JoinsAndCleansPaths) {
  const std::pair<std::string, std::string> cleaned[] = {
      {"", "."},
      {"a//b/./c/", "a/b/c"},
      {"/../a/..", "/"},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"./", "."},
      {"//x//", "/x"},
      {"C:\\Users\\x", "C:\\Users\\x"},
  };
  for (const auto& [path, want] : cleaned) EXPECT_EQ(CleanPath(path), want) << path;

  EXPECT_EQ(JoinPath({"", ".cirrova"}), ".cirrova");
  EXPECT_EQ(JoinPath({"/home/u/", "./.cirrova", "plugins"}), "/home/u/.cirrova/plugins");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

TEST(FileHelpersTest, ReadsWholeFilesAndTellsMissingOnesApart) {
  TempDir dir;
  const std::string big(200'000, 'x');
  EXPECT_EQ(ReadWholeFile(testing::WriteFile(dir.path() / "big", big)), big);
  EXPECT_EQ(ReadWholeFile(testing::WriteFile(dir.path() / "empty", "")), "");
  // A file that does not tell its length is read to its end all the same.
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo) << big; });
  EXPECT_EQ(ReadWholeFile(fifo), big);
  writer.join();

  const auto missing = ReadWholeFile(dir.Join("nothing/config.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
  EXPECT_EQ(missing.error().message,
            "open " + dir.Join("nothing/config.json") + ": no such file or directory");

  const auto directory = ReadWholeFile(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_FALSE(directory.error().not_found);
  EXPECT_EQ(directory.error().message, "read " + dir.path().string() + ": is a directory");

  EXPECT_TRUE(FileExists(dir.path().string()));
  EXPECT_FALSE(FileExists(dir.Join("nothing")));
}

TEST(FileHelpersTest, MakesDirectoriesAndTellsWhichItMade) {
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  std::vector<std::string> made = {"earlier"};
  ASSERT_TRUE(MakeDirectories(dir.Join("a/b/c"), 0700, &made));
  EXPECT_EQ(made, (std::vector<std::string>{"earlier", dir.Join("a/b"), dir.Join("a/b/c")}));
  EXPECT_EQ(ModeOf(dir.Join("a/b")), 0700);
  EXPECT_EQ(ModeOf(dir.Join("a/b/c")), 0700);

  // What exists is not made again, through a link too.
  fs::create_directory_symlink(dir.Join("a"), dir.path() / "link");
  ASSERT_TRUE(MakeDirectories(dir.Join("link/b/c"), 0700, &made));
  EXPECT_EQ(made.size(), 3u);

  testing::WriteFile(dir.path() / "plain", "x");
  fs::create_symlink(dir.Join("nowhere"), dir.path() / "dangling");
  for (const std::string blocker : {"plain", "dangling"}) {
    const auto blocked = MakeDirectories(dir.Join(blocker + "/sub"), 0700, &made);
    ASSERT_FALSE(blocked) << blocker;
    EXPECT_EQ(blocked.error().path, dir.Join(blocker));
    EXPECT_EQ(blocked.error().error_number, EEXIST);
    EXPECT_EQ(blocked.error().message, "mkdir " + dir.Join(blocker) + ": file exists");
  }
  EXPECT_EQ(made.size(), 3u);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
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

TEST(FileHelpersTest, FailedWriteLeavesNoTraces) {
  TempDir dir;
  // A directory in the file's place cannot be replaced.
  testing::WriteFile(dir.path() / "config.json" / "inside", "kept");
  const auto replaced = WriteFileAtomic(dir.Join("config.json"), "new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "rename " + dir.Join("config.json") + ": is a directory");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  // A file in the place of a directory on the way.
  testing::WriteFile(dir.path() / "plain", "x");
  const auto blocked = WriteFileAtomic(dir.Join("plain/sub/config.json"), "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "mkdir " + dir.Join("plain") + ": file exists");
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

// A failed flush, a disk full at the third write of a file written in
// pieces, a refused rename: the target keeps its old content and no
// temporary file is left.
TEST(FileHelpersTest, AFailedStepKeepsTheOldContent) {
  TempDir dir;
  const std::string path = testing::WriteFile(dir.path() / "config.json", "old");
  const struct {
    const char* what;
    void (*arrange)(WatchedFiles&);
    std::string error;
  } cases[] = {
      {"sync", [](WatchedFiles& f) { f.fail_sync = os::ErrorFromNumber(EIO); },
       "sync " + path + ": input/output error"},
      {"write", [](WatchedFiles& f) { f.fail_write = 3; },
       "write " + path + ": no space left on device"},
      {"rename",
       [](WatchedFiles& f) { f.fail_rename = os::ErrorOfKind(os::ErrorKind::kPermission); },
       "rename " + path + ": permission denied"},
  };
  for (const auto& c : cases) {
    WatchedFiles files;
    c.arrange(files);
    os::ScopedFileSystem scope(files);
    util::Status saved;
    {
      AtomicFile file(path, {.tag = "tmp", .mode = 0600, .sync = true, .describe = {}});
      saved = file.Open();
      for (const char* piece : {"n", "e", "w"}) {
        if (saved) saved = file.Write(piece);
      }
      if (saved) saved = file.Commit();
      // A failed Write leaves the file to its owner; a failed Commit removes it.
      EXPECT_EQ(FilesIn(dir.path()).size(), std::string_view(c.what) == "write" ? 2u : 1u);
    }
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().message, c.error);
    EXPECT_EQ(testing::ReadFile(path), "old") << c.what;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"config.json"}) << c.what;
  }

  // The same for the whole-file save.
  WatchedFiles files;
  files.fail_sync = os::ErrorFromNumber(EIO);
  os::ScopedFileSystem scope(files);
  const auto saved = WriteFileAtomic(path, "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "sync " + path + ": input/output error");
  EXPECT_EQ(testing::ReadFile(path), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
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

TEST(AtomicFileTest, ARefusedOrUncommittedFileLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string target = testing::WriteFile(dir.path() / "pets.zip", "old");
  std::string checked;
  {
    AtomicFile file(target, PartOptions());
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("new"));
    const auto committed = file.Commit([&](const std::string& path) -> util::Status {
      checked = testing::ReadFile(path);
      return util::Fail("not a zip archive");
    });
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message, "not a zip archive");
  }
  EXPECT_EQ(checked, "new");
  {
    AtomicFile file(target, PartOptions());
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("new"));
  }
  EXPECT_EQ(testing::ReadFile(target), "old");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"pets.zip"});

  AtomicFile file(target, PartOptions());
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("new"));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(testing::ReadFile(target), "new");
  EXPECT_EQ(ModeOf(target), 0644u);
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
