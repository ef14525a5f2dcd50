#include "util/os/file_system.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace oxtel::util::os {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

OpenOptions Directory() { return {.directory = true, .follow_link = false}; }

// The outcome of an operation without its value.
template <class T>
Status Outcome(const Result<T>& result) {
  if (!result) return Fail(result.error());
  return {};
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileSystemTest, WritesReadsAndDescribesFiles) {
  TempDir dir;
  FileSystem& files = Files();
  const std::string path = dir.Join("a.txt");
  auto file = files.Open(path, {.access = Access::kWrite, .create = true, .permissions = 0640});
  ASSERT_TRUE(file);
  ASSERT_TRUE(files.Write(*file, "hello, "));
  ASSERT_TRUE(files.Write(*file, std::string(100'000, 'x')));
  ASSERT_TRUE(files.Sync(*file));
  ASSERT_TRUE(files.Close(*file));
  EXPECT_FALSE(*file);

  auto read = files.Open(path, {.sequential = true});
  ASSERT_TRUE(read);
  std::string content(200'000, '\0');
  std::size_t used = 0;
  while (auto got = files.Read(*read, content.data() + used, content.size() - used)) {
    if (*got == 0) break;
    used += *got;
  }
  EXPECT_EQ(used, 100'007u);
  EXPECT_EQ(content.substr(0, 8), "hello, x");

  const auto info = files.Info(*read);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, FileType::kRegular);
  EXPECT_EQ(info->size, 100'007u);
  EXPECT_EQ(info->permissions, 0640u);
  const auto named = files.Stat(path, Links::kDoNotFollow);
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->SameFile(*info));

  fs::create_symlink("a.txt", dir.path() / "link");
  EXPECT_EQ(files.Stat(dir.Join("link"), Links::kDoNotFollow)->type, FileType::kSymbolicLink);
  EXPECT_TRUE(files.Stat(dir.Join("link"), Links::kFollow)->SameFile(*info));
  EXPECT_EQ(files.RealPath(dir.Join("link")), fs::canonical(path).string());
  EXPECT_EQ(files.CurrentDirectory(), fs::current_path().string());

  // Opened for writing again, the file keeps its content unless truncated.
  for (const bool truncate : {false, true}) {
    auto again = files.Open(path, {.access = Access::kWrite, .truncate = truncate});
    ASSERT_TRUE(again);
    EXPECT_EQ(files.Info(*again)->size, truncate ? 0u : 100'007u) << truncate;
  }
}

// Each kind of failure as the operations meet it on a real disk.
TEST(FileSystemTest, FailuresCarryTheirKind) {
  TempDir dir;
  FileSystem& files = Files();
  testing::WriteFile(dir.path() / "plain", "x");
  testing::WriteFile(dir.path() / "full" / "inside", "x");
  fs::create_directory(dir.path() / "target");
  fs::create_directory_symlink(dir.Join("target"), dir.path() / "dirlink");
  fs::create_symlink(dir.Join("plain"), dir.path() / "filelink");
  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root);

  const struct {
    const char* what;
    Status status;
    ErrorKind kind;
  } cases[] = {
      {"missing", Outcome(files.Open(dir.Join("missing"), {})), ErrorKind::kNotFound},
      {"through a file", Outcome(files.Stat(dir.Join("plain/x"), Links::kFollow)),
       ErrorKind::kNotADirectory},
      {"directory for writing", Outcome(files.Open(dir.Join("target"), {.access = Access::kWrite})),
       ErrorKind::kIsADirectory},
      {"made again", files.MakeDirectory(dir.Join("target"), 0700), ErrorKind::kExists},
      {"created exclusively",
       Outcome(files.Open(dir.Join("plain"),
                          {.access = Access::kWrite, .create = true, .exclusive = true})),
       ErrorKind::kExists},
      {"not empty", files.RemoveDirectory(dir.Join("full")), ErrorKind::kExists},
      {"a file as a directory", Outcome(files.OpenAt(*root, "plain", Directory())),
       ErrorKind::kNotADirectory},
      {"a link to a directory", Outcome(files.OpenAt(*root, "dirlink", Directory())),
       ErrorKind::kCrossesLink},
      {"a link to a file", Outcome(files.OpenAt(*root, "filelink", {.follow_link = false})),
       ErrorKind::kCrossesLink},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_EQ(c.status.error().kind, c.kind) << c.what << ": " << c.status.error().text;
  }
  EXPECT_EQ(cases[0].status.error().text, "no such file or directory");
  EXPECT_TRUE(fs::is_empty(dir.path() / "target"));
}

TEST(FileSystemTest, RenamesReplaceRefuseOrExchange) {
  TempDir dir;
  FileSystem& files = Files();
  const std::string a = testing::WriteFile(dir.path() / "a", "A");
  const std::string b = testing::WriteFile(dir.path() / "b", "B");

  const auto refused = files.Rename(a, b, RenameMode::kNoReplace);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kExists);
  EXPECT_EQ(testing::ReadFile(b), "B");

  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root);
  ASSERT_TRUE(files.RenameAt(*root, "a", *root, "b", RenameMode::kExchange));
  EXPECT_EQ(testing::ReadFile(a), "B");
  EXPECT_EQ(testing::ReadFile(b), "A");

  ASSERT_TRUE(files.Rename(a, dir.Join("c"), RenameMode::kNoReplace));
  ASSERT_TRUE(files.Rename(dir.Join("c"), b, RenameMode::kReplace));
  EXPECT_EQ(Sorted(*files.List(dir.path().string())), std::vector<std::string>{"b"});
  EXPECT_EQ(testing::ReadFile(b), "B");

  const auto linked = files.Link(b, b);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, ErrorKind::kExists);
}

TEST(FileSystemTest, TemporaryFilesAndLocks) {
  TempDir dir;
  FileSystem& files = Files();
  auto temporary = files.CreateTemporary(dir.path().string(), ".x.tmp-");
  ASSERT_TRUE(temporary);
  const std::string name = fs::path(temporary->path).filename().string();
  EXPECT_TRUE(name.starts_with(".x.tmp-"));
  EXPECT_EQ(name.size(), 13u);
  EXPECT_EQ(files.Info(temporary->handle)->permissions, 0600u);

  // Held through a duplicate after the first handle is closed; another open
  // of the file cannot take it meanwhile.
  ASSERT_EQ(files.Lock(temporary->handle, LockWait::kWait), true);
  auto holder = files.Duplicate(temporary->handle);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(files.Close(temporary->handle));
  auto other = files.Open(temporary->path, {});
  ASSERT_TRUE(other);
  EXPECT_EQ(files.Lock(*other, LockWait::kTry), false);
  ASSERT_TRUE(files.Close(*holder));
  EXPECT_EQ(files.Lock(*other, LockWait::kTry), true);

  auto root = files.Open(dir.path().string(), Directory());
  ASSERT_TRUE(root);
  ASSERT_TRUE(files.MakeDirectoryAt(*root, "sub", 0700));
  EXPECT_EQ(Sorted(*files.ListAt(*root)), (std::vector<std::string>{name, "sub"}));
  // The listing does not use up the handle's own position.
  EXPECT_EQ(files.ListAt(*root)->size(), 2u);
  ASSERT_TRUE(files.RemoveAt(*root, "sub", true));
  ASSERT_TRUE(files.RemoveAt(*root, name, false));
  EXPECT_TRUE(files.List(dir.path().string())->empty());
}

}  // namespace
}  // namespace oxtel::util::os
