/*
 * Checks what guards on files and trees do when a terminating signal arrives. The signal tests
 * write their files in the parent and hand a body to InChild, where a forked child creates the
 * guards and signals itself. The parent then judges the outcome from the wait status and from what
 * is left on disk. One further test removes a deep tree directly, with no signal involved.
 */
#include "util/os/signal_cleanup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::util::os {
namespace {

namespace fs = std::filesystem;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs `body` in a child process with the default dispositions of the three
// signals and returns the child's wait status; the child exits 0 when `body`
// returns.
int InChild(const std::function<void()>& body) {
  // The signals are meant to end the process, so they have to hit a copy and not the test runner.
  const pid_t child = ::fork();
  if (child == 0) {
    // Dispositions are inherited through fork. Under nohup, for example, SIGHUP would start out
    // ignored and the child would survive it.
    for (const int signal_number : kSignals) std::signal(signal_number, SIG_DFL);
    // When this returns, _exit leaves without running the exit handlers or flushing the stdio
    // buffers copied from the parent.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

TEST(RemoveOnSignalTest, ASignalRemovesTheFilesAndEndsTheProcessAsItWould) {
  for (const int signal_number : kSignals) {
    testing::TempDir dir;
    const std::string first = testing::WriteFile(dir.path() / ".a.part-1", "partial");
    const std::string second = testing::WriteFile(dir.path() / ".b.part-2", "partial");
    const int status = InChild([&] {
      // Neither guard is destroyed before the signal, and _exit runs no destructors, so the files
      // can go only through the handling of the signal.
      RemoveOnSignal a(first);
      RemoveOnSignal b(second);
      ::kill(::getpid(), signal_number);
      ::_exit(5);  // not reached when the signal ends the process
    });
    // Cleaning up and then exiting normally would not do: the parent must see a death by this very
    // signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << signal_number << ": " << Describe(status);
    EXPECT_FALSE(fs::exists(first)) << signal_number;
    EXPECT_FALSE(fs::exists(second)) << signal_number;
  }
}

TEST(RemoveOnSignalTest, AReleasedGuardLeavesTheFileAndTheEarlierHandlerComesBack) {
  testing::TempDir dir;
  const std::string renamed = testing::WriteFile(dir.path() / "kept", "whole");
  const std::string ended = testing::WriteFile(dir.path() / "kept-too", "whole");
  // Static, so that the handler needs no capture and converts to a plain function pointer. Only
  // the child's copy is set; the parent's stays 0.
  static volatile std::sig_atomic_t handled = 0;
  // The child exits with 9 if the released guard still counts as guarded, 7 if the earlier handler
  // ran, and 8 if the signal passed without it.
  const int status = InChild([&] {
    // Installed before the guards, so this is the handling they have to put back.
    std::signal(SIGINT, [](int) { handled = 1; });
    RemoveOnSignal released(renamed);
    released.Release();
    if (released.guarded()) ::_exit(9);
    { RemoveOnSignal scoped(ended); }
    ::kill(::getpid(), SIGINT);
    ::_exit(handled == 1 ? 7 : 8);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << Describe(status);
  EXPECT_TRUE(fs::exists(renamed));
  EXPECT_TRUE(fs::exists(ended));
}

TEST(RemoveOnSignalTest, AnIgnoredSignalStaysIgnored) {
  testing::TempDir dir;
  const std::string path = testing::WriteFile(dir.path() / ".a.part-1", "partial");
  const int status = InChild([&] {
    // Also set before the guard. Exit code 7 is reached only if the process outlives the signal.
    std::signal(SIGHUP, SIG_IGN);
    RemoveOnSignal guard(path);
    ::kill(::getpid(), SIGHUP);
    ::_exit(7);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << Describe(status);
  EXPECT_TRUE(fs::exists(path));
}

TEST(RemoveOnSignalTest, GuardsBeyondTheLimitGuardNothing) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  // Runs up to and including the limit, which makes one file more than can be guarded.
  for (std::size_t i = 0; i <= kMaxSignalGuardedFiles; ++i) {
    paths.push_back(testing::WriteFile(dir.path() / ("f" + std::to_string(i)), "x"));
  }
  const int status = InChild([&] {
    std::vector<std::unique_ptr<RemoveOnSignal>> guards;
    // The guards are created in path order and all stay alive, so the last one finds the limit
    // used up.
    for (const std::string& path : paths) guards.push_back(std::make_unique<RemoveOnSignal>(path));
    // Exiting with 9 here makes the WIFSIGNALED check in the parent fail.
    if (!guards.front()->guarded() || guards.back()->guarded()) ::_exit(9);
    ::kill(::getpid(), SIGTERM);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Describe(status);
  for (std::size_t i = 0; i < kMaxSignalGuardedFiles; ++i) EXPECT_FALSE(fs::exists(paths[i]));
  EXPECT_TRUE(fs::exists(paths.back()));
}

// A tree deeper than any archive may make, with files, a read-only file and
// symbolic links to the outside: everything below goes, what the links
// name stays.
TEST(RemoveTreeAtTest, RemovesDeepTreesWithoutFollowingLinks) {
  testing::TempDir dir;
  testing::WriteFile(dir.path() / "outside/kept.txt", "kept");
  fs::path deep = dir.path() / "work";
  for (int i = 0; i < 600; ++i) {
    deep /= "d";
    if (i % 100 == 0) testing::WriteFile(deep / "file.txt", "x");
  }
  // The last file of the loop was written at i = 500, so the 99 levels below it are made here.
  fs::create_directories(deep);
  testing::WriteFile(deep / "read-only.txt", "x");
  fs::permissions(deep / "read-only.txt", fs::perms::owner_read);
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "work/d/outside");
  fs::create_symlink(dir.path() / "outside/kept.txt", deep / "kept-link");
  auto parent = os::Files().Open(dir.path().string(), {.directory = true});
  ASSERT_TRUE(parent);

  RemoveTreeAt(*parent, "work");
  *parent = os::Handle();

  EXPECT_FALSE(fs::exists(dir.path() / "work"));
  EXPECT_EQ(testing::ReadFile(dir.path() / "outside/kept.txt"), "kept");
}

// A signal removes a guarded tree before the process ends; one that comes
// while signals are held waits for the hold's end.
TEST(RemoveTreeOnSignalTest, ASignalRemovesTheTreeAndAHoldDefersIt) {
  for (const int signal_number : kSignals) {
    testing::TempDir dir;
    testing::WriteFile(dir.path() / "work/a/b/c.txt", "partial");
    const std::string marker = (dir.path() / "held-until-here").string();
    const int status = InChild([&] {
      // This handle is given up before the signal comes, so the guard has to reach the tree
      // without the caller keeping the parent open.
      auto parent = os::Files().Open(dir.path().string(), {.directory = true});
      RemoveTreeOnSignal guard(*parent, "work");
      *parent = os::Handle();
      {
        const HoldTerminatingSignals hold;
        ::kill(::getpid(), signal_number);
        // Still running: the signal waits.
        testing::WriteFile(marker, "reached");
      }
      ::_exit(5);  // not reached when the signal ends the process
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << signal_number << ": " << Describe(status);
    // The marker lies beside the tree, so the removal leaves it. It shows that the child ran on
    // after kill, which without the hold would have ended it first.
    EXPECT_TRUE(fs::exists(marker)) << signal_number;
    EXPECT_FALSE(fs::exists(dir.path() / "work")) << signal_number;
  }
}

}  // namespace
}  // namespace oxtel::util::os
