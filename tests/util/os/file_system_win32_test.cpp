// The file system on Windows: UTF-8 names, "\" and "/" as separators,
// steps relative to a directory handle that the Windows API could not name
// again or that would cross a reparse point, replacement, removal and locks.
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/os/file_system.h"
#include "util/os/signal_cleanup.h"

namespace oxtel::util::os {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

OpenOptions Directory() { return {.directory = true, .follow_link = false}; }
OpenOptions NewFile() { return {.access = Access::kWrite, .create = true, .exclusive = true}; }

template <class T>
Status Outcome(const Result<T>& result) {
  if (!result) return Fail(result.error());
  return {};
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A name in UTF-8 is the same name for the rest of the system, and the steps
// of a relative name may be separated by either separator.
TEST(WindowsFileSystemTest, NamesAreUtf8AndStepsTakeBothSeparators) {
  TempDir dir;
  FileSystem& files = Files();
  const std::string name = "\xc3\xa9t\xc3\xa9-\xe6\xbc\xa2.txt";  // "été-漢.txt"
  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root) << root.error().text;
  ASSERT_TRUE(files.MakeDirectoryAt(*root, "sub", 0755));
  ASSERT_TRUE(files.MakeDirectoryAt(*root, "sub\\inner", 0755));
  auto file = files.OpenAt(*root, "sub/inner\\" + name, NewFile());
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_TRUE(files.Write(*file, "content"));
  ASSERT_TRUE(files.Close(*file));

  EXPECT_EQ(testing::ReadFile(dir.path() / "sub" / "inner" / fs::u8path(name)), "content");
  auto inner = files.OpenAt(*root, "sub/inner", Directory());
  ASSERT_TRUE(inner);
  EXPECT_EQ(*files.ListAt(*inner), std::vector<std::string>{name});
  EXPECT_EQ(*files.List(dir.Join("sub") + "\\inner"), std::vector<std::string>{name});
  const std::string path = (dir.path() / "sub" / "inner").string() + "/" + name;
  const auto info = files.Stat(path, Links::kDoNotFollow);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->type, FileType::kRegular);
  EXPECT_EQ(info->size, 7u);
  EXPECT_TRUE(info->SameFile(*files.StatAt(*root, "sub\\inner/" + name, Links::kDoNotFollow)));
  const auto real = files.RealPath(path);
  ASSERT_TRUE(real) << real.error().text;
  EXPECT_TRUE(real->ends_with("\\inner\\" + name)) << *real;
  EXPECT_EQ(real->find("\\\\?\\"), std::string::npos) << *real;
}

// NT would make these names, which the Windows API then cannot open again
// (or, for ":", a stream of another file): every operation refuses them and
// nothing appears.
TEST(WindowsFileSystemTest, RelativeNamesTheSystemCouldNotNameAgainAreRefused) {
  TempDir dir;
  FileSystem& files = Files();
  testing::WriteFile(dir.path() / "a", "A");
  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root);
  for (const char* name : {"a:stream", "CON", "con.txt", "Nul", "aux.tar.gz", "COM1", "lpt9.zip",
                           "trailing.", "trailing ", "sub/prn", "..", "sub/../a", "x?y", "x*y"}) {
    SCOPED_TRACE(name);
    const Status opened = Outcome(files.OpenAt(*root, name, NewFile()));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::kOther);
    EXPECT_FALSE(files.MakeDirectoryAt(*root, name, 0755));
    EXPECT_FALSE(files.RenameAt(*root, "a", *root, name, RenameMode::kReplace));
  }
  // Names that are only like them are names like any other.
  for (const char* name : {"COM0", "console", "nul_", "lpt", "a.b", "com10"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Outcome(files.OpenAt(*root, name, NewFile())));
  }
  EXPECT_EQ(Sorted(*files.ListAt(*root)),
            (std::vector<std::string>{"COM0", "a", "a.b", "com10", "console", "lpt", "nul_"}));
  EXPECT_EQ(testing::ReadFile(dir.path() / "a"), "A");
}

bool IsLink(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Runs the host's `command` in `directory` under Wine, until `done` holds
// (Wine does not signal a host program's end); false when it cannot run.
template <class Done>
bool RunOnHost(const fs::path& directory, std::wstring command, Done done) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.c_str(), &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  for (int i = 0; i < 1000 && !done(); ++i) ::Sleep(10);
  return done();
}

// Makes `link` in `directory` a symbolic link to `target`: through the
// system where it may (developer mode), else, under Wine (which shows the
// host's symbolic links as reparse points but makes none), with the host's
// ln. False when neither can.
bool MakeDirectoryLink(const fs::path& directory, const wchar_t* target, const wchar_t* link) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (::CreateSymbolicLinkW((directory / link).c_str(), (directory / target).c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) &&
      IsLink(directory / link)) {
    return true;
  }
  return RunOnHost(directory, std::wstring(L"Z:\\bin\\ln -s ") + target + L" " + link,
                   [&] { return IsLink(directory / link); });
}

// A directory symbolic link stands for a junction or any other reparse
// point that names a place elsewhere: no relative step goes through it.
TEST(WindowsFileSystemTest, RelativeStepsNeverCrossALink) {
  TempDir dir;
  FileSystem& files = Files();
  testing::WriteFile(dir.path() / "outside" / "kept.txt", "kept");
  if (!MakeDirectoryLink(dir.path(), L"outside", L"link")) GTEST_SKIP() << "no links here";
  const auto seen = files.Stat(dir.Join("link"), Links::kDoNotFollow);
  ASSERT_TRUE(seen) << seen.error().text;
  if (seen->type != FileType::kSymbolicLink) GTEST_SKIP() << "links are not reparse points here";
  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root);

  const struct {
    const char* what;
    Status status;
  } cases[] = {
      {"open the link as a directory", Outcome(files.OpenAt(*root, "link", Directory()))},
      {"open a file through it", Outcome(files.OpenAt(*root, "link/kept.txt", {}))},
      {"create a file through it", Outcome(files.OpenAt(*root, "link\\new.txt", NewFile()))},
      {"stat through it", Outcome(files.StatAt(*root, "link/kept.txt", Links::kDoNotFollow))},
      {"make a directory through it", files.MakeDirectoryAt(*root, "link/made", 0755)},
      {"remove through it", files.RemoveAt(*root, "link/kept.txt", false)},
      {"rename into it",
       files.RenameAt(*root, "outside/kept.txt", *root, "link/moved.txt", RenameMode::kReplace)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_EQ(c.status.error().kind, ErrorKind::kCrossesLink)
        << c.what << ": " << c.status.error().text;
  }
  EXPECT_EQ(files.StatAt(*root, "link", Links::kDoNotFollow)->type, FileType::kSymbolicLink);
  // What the link names stays when the tree is removed. (The link goes too
  // where the system lets a handle hold the link itself; Wine does not.)
  RemoveTreeAt(*root, "link");
  EXPECT_EQ(testing::ReadFile(dir.path() / "outside" / "kept.txt"), "kept");
  if (IsLink(dir.path() / "link")) {
    RunOnHost(dir.path(), L"Z:\\bin\\rm link", [&] { return !IsLink(dir.path() / "link"); });
  }
}

TEST(WindowsFileSystemTest, FailuresCarryTheKindsOfOtherSystems) {
  TempDir dir;
  FileSystem& files = Files();
  testing::WriteFile(dir.path() / "plain", "x");
  testing::WriteFile(dir.path() / "full" / "inside", "x");
  fs::create_directory(dir.path() / "target");
  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root);

  const struct {
    const char* what;
    Status status;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"missing", Outcome(files.Open(dir.Join("missing"), {})), ErrorKind::kNotFound,
       "no such file or directory"},
      {"missing relative", Outcome(files.OpenAt(*root, "missing", {})), ErrorKind::kNotFound,
       "no such file or directory"},
      {"missing parent", Outcome(files.OpenAt(*root, "no/file", {})), ErrorKind::kNotFound,
       "no such file or directory"},
      {"directory for writing", Outcome(files.Open(dir.Join("target"), {.access = Access::kWrite})),
       ErrorKind::kIsADirectory, "is a directory"},
      {"directory for writing, relative",
       Outcome(files.OpenAt(*root, "target", {.access = Access::kWrite})), ErrorKind::kIsADirectory,
       "is a directory"},
      {"made again", files.MakeDirectory(dir.Join("target"), 0700), ErrorKind::kExists,
       "file exists"},
      {"made again, relative", files.MakeDirectoryAt(*root, "target", 0700), ErrorKind::kExists,
       "file exists"},
      {"created exclusively", Outcome(files.Open(dir.Join("plain"), NewFile())), ErrorKind::kExists,
       "file exists"},
      {"not empty", files.RemoveDirectory(dir.Join("full")), ErrorKind::kExists,
       "directory not empty"},
      {"a file as a directory", Outcome(files.OpenAt(*root, "plain", Directory())),
       ErrorKind::kNotADirectory, "not a directory"},
      {"a file as a directory by path", Outcome(files.Open(dir.Join("plain"), Directory())),
       ErrorKind::kNotADirectory, "not a directory"},
      {"a step through a file", Outcome(files.OpenAt(*root, "plain/x", {})),
       ErrorKind::kNotADirectory, "not a directory"},
      {"a directory removed as a file", files.RemoveAt(*root, "target", false),
       ErrorKind::kIsADirectory, "is a directory"},
      {"a file removed as a directory", files.RemoveAt(*root, "plain", true),
       ErrorKind::kNotADirectory, "not a directory"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_EQ(c.status.error().kind, c.kind) << c.what << ": " << c.status.error().text;
    EXPECT_EQ(c.status.error().text, c.text) << c.what;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "target"));
}

TEST(WindowsFileSystemTest, RenamesReplaceOrRefuseAndExchangeIsNotOffered) {
  TempDir dir;
  FileSystem& files = Files();
  const std::string a = testing::WriteFile(dir.path() / "a", "A");
  const std::string b = testing::WriteFile(dir.path() / "b", "B");
  testing::WriteFile(dir.path() / "other" / "c", "C");

  const auto refused = files.Rename(a, b, RenameMode::kNoReplace);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kExists);
  EXPECT_EQ(testing::ReadFile(b), "B");
  const auto exchanged = files.Rename(a, b, RenameMode::kExchange);
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(exchanged.error().text, "operation not supported");

  const auto replaced = files.Rename(a, b, RenameMode::kReplace);
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(testing::ReadFile(b), "A");

  // Between two directory handles, the moved name's steps relative to each.
  auto root = files.Open(dir.path().string(), Directory());
  auto other = files.Open(dir.Join("other"), Directory());
  ASSERT_TRUE(root && other);
  const auto kept = files.RenameAt(*other, "c", *root, "b", RenameMode::kNoReplace);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, ErrorKind::kExists);
  ASSERT_TRUE(files.RenameAt(*other, "c", *root, "b", RenameMode::kReplace));
  ASSERT_TRUE(files.RenameAt(*root, "b", *root, "other\\d", RenameMode::kNoReplace));
  EXPECT_EQ(testing::ReadFile(dir.path() / "other" / "d"), "C");
  EXPECT_EQ(Sorted(*files.List(dir.path().string())), std::vector<std::string>{"other"});
  // A directory moves the same way.
  ASSERT_TRUE(files.RenameAt(*root, "other", *root, "moved", RenameMode::kNoReplace));
  EXPECT_EQ(testing::ReadFile(dir.path() / "moved" / "d"), "C");

  ASSERT_TRUE(files.Link(dir.Join("moved/d"), dir.Join("second")));
  EXPECT_TRUE(files.Stat(dir.Join("second"), Links::kFollow)
                  ->SameFile(*files.Stat(dir.Join("moved/d"), Links::kFollow)));
  const auto linked = files.Link(dir.Join("moved/d"), dir.Join("second"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, ErrorKind::kExists);
}

// A read-only file goes as on other systems, where its directory decides;
// and so does a tree that holds one.
TEST(WindowsFileSystemTest, ReadOnlyFilesAreRemovedAndTreesGoWhole) {
  TempDir dir;
  FileSystem& files = Files();
  const std::string single = testing::WriteFile(dir.path() / "single", "x");
  fs::path deep = dir.path() / "work";
  for (int i = 0; i < 40; ++i) deep /= "d";
  testing::WriteFile(deep / "read-only.txt", "x");
  testing::WriteFile(dir.path() / "work" / "top.txt", "x");
  for (const fs::path& path : {fs::path(single), deep / "read-only.txt"}) {
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_EQ(files.Stat(single, Links::kFollow)->permissions, 0444u);
  EXPECT_FALSE(files.CheckAccess(single, Access::kWrite));
  EXPECT_TRUE(files.CheckAccess(single, Access::kRead));
  EXPECT_TRUE(files.CheckAccess(dir.path().string(), Access::kWrite));

  ASSERT_TRUE(files.Remove(single));
  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root);
  RemoveTreeAt(*root, "work");
  EXPECT_FALSE(fs::exists(dir.path() / "single"));
  EXPECT_FALSE(fs::exists(dir.path() / "work"));
}

TEST(WindowsFileSystemTest, TemporaryFilesAreNewAndLocksHoldThroughDuplicates) {
  TempDir dir;
  FileSystem& files = Files();
  auto temporary = files.CreateTemporary(dir.path().string(), ".x.tmp-");
  ASSERT_TRUE(temporary) << temporary.error().text;
  auto second = files.CreateTemporary(dir.path().string(), ".x.tmp-");
  ASSERT_TRUE(second);
  EXPECT_NE(temporary->path, second->path);
  EXPECT_EQ(fs::path(temporary->path).filename().string().size(), 13u);

  ASSERT_TRUE(files.Write(temporary->handle, "locked content"));
  ASSERT_EQ(files.Lock(temporary->handle, LockWait::kWait), true);
  auto holder = files.Duplicate(temporary->handle);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(files.Close(temporary->handle));
  auto other = files.Open(temporary->path, {});
  ASSERT_TRUE(other);
  EXPECT_EQ(files.Lock(*other, LockWait::kTry), false);
  // The lock keeps no one from the content.
  char buffer[32];
  EXPECT_EQ(files.Read(*other, buffer, sizeof buffer), 14u);
  ASSERT_TRUE(files.Close(*holder));
  EXPECT_EQ(files.Lock(*other, LockWait::kTry), true);
}

// The extraction locks its work directory, and a sweep tries the lock of
// each one it finds.
TEST(WindowsFileSystemTest, DirectoriesCanBeLocked) {
  TempDir dir;
  FileSystem& files = Files();
  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root);
  ASSERT_TRUE(files.MakeDirectoryAt(*root, "work", 0700));
  auto held = files.OpenAt(*root, "work", Directory());
  ASSERT_TRUE(held);
  const auto locked = files.Lock(*held, LockWait::kWait);
  ASSERT_TRUE(locked) << locked.error().text;
  ASSERT_TRUE(*locked);
  auto sweeper = files.OpenAt(*root, "work", Directory());
  ASSERT_TRUE(sweeper);
  EXPECT_EQ(files.Lock(*sweeper, LockWait::kTry), false);
  *held = Handle();
  EXPECT_EQ(files.Lock(*sweeper, LockWait::kTry), true);
}

// A directory made and opened relative to its parent's handle is locked (as
// an extraction's work directory is), against other handles of the same
// process too, until the holder's handle is closed; its handle and its name
// are the same file.
TEST(WindowsFileSystemTest, DirectoryRelativeToAHandleIsLockedAndNamedAsHeld) {
  TempDir dir;
  FileSystem& files = Files();
  auto parent = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(parent) << parent.error().text;
  ASSERT_TRUE(files.MakeDirectoryAt(*parent, "work", 0700));
  auto work = files.OpenAt(*parent, "work", Directory());
  ASSERT_TRUE(work) << work.error().text;

  auto locked = files.Lock(*work, LockWait::kWait);
  ASSERT_TRUE(locked) << locked.error().text;
  EXPECT_TRUE(*locked);
  auto again = files.OpenAt(*parent, "work", Directory());
  ASSERT_TRUE(again);
  auto tried = files.Lock(*again, LockWait::kTry);
  ASSERT_TRUE(tried) << tried.error().text;
  EXPECT_FALSE(*tried);

  const auto held = files.Info(*work);
  const auto named = files.StatAt(*parent, "work", Links::kDoNotFollow);
  ASSERT_TRUE(held) << held.error().text;
  ASSERT_TRUE(named) << named.error().text;
  EXPECT_EQ(named->type, FileType::kDirectory);
  EXPECT_TRUE(held->SameFile(*named));

  // Closing the holder's handle gives the lock up.
  ASSERT_TRUE(files.Close(*work));
  tried = files.Lock(*again, LockWait::kTry);
  ASSERT_TRUE(tried) << tried.error().text;
  EXPECT_TRUE(*tried);
}

// The staged replacement's renames: a directory and a file moved between
// directory handles, over nothing and over a file, and refused over a name
// that is taken when nothing may be replaced.
TEST(WindowsFileSystemTest, RenamesBetweenDirectoryHandles) {
  TempDir dir;
  FileSystem& files = Files();
  testing::WriteFile(dir.path() / "from" / "tree" / "a.txt", "new");
  testing::WriteFile(dir.path() / "from" / "b.txt", "new b");
  testing::WriteFile(dir.path() / "to" / "b.txt", "old b");
  testing::WriteFile(dir.path() / "to" / "taken.txt", "taken");
  auto from = files.Open(dir.Join("from"), Directory());
  auto to = files.Open(dir.Join("to"), Directory());
  ASSERT_TRUE(from && to);

  auto moved = files.RenameAt(*from, "tree", *to, "tree", RenameMode::kNoReplace);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(testing::ReadFile(dir.path() / "to" / "tree" / "a.txt"), "new");
  moved = files.RenameAt(*from, "b.txt", *to, "b.txt", RenameMode::kReplace);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(testing::ReadFile(dir.path() / "to" / "b.txt"), "new b");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "from" / "b.txt"));

  const auto refused = files.RenameAt(*to, "b.txt", *to, "taken.txt", RenameMode::kNoReplace);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kExists);
  EXPECT_EQ(testing::ReadFile(dir.path() / "to" / "taken.txt"), "taken");
}

}  // namespace
}  // namespace oxtel::util::os
