// The sources of a bundle's documents: what the file route asks of the file
// system, and the rules it keeps when it resolves each directory once.
#include "plugin/openapi/document_source.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/openapi/bundle.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::openapi {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// Counts the calls that resolve paths through the file system, from any
// thread (the bundler reads ahead on several).
class CountingFiles final : public util::os::FileSystemWrapper {
 public:
  CountingFiles() : FileSystemWrapper(&util::os::PlatformFiles()) {}

  util::os::Result<std::string> RealPath(const std::string& path) override {
    ++real_paths;
    return base().RealPath(path);
  }
  util::os::Result<util::os::FileInfo> Stat(const std::string& path,
                                            util::os::Links links) override {
    {
      const std::lock_guard lock(mutex_);
      ++stats[path];
    }
    return base().Stat(path, links);
  }

  std::atomic<int> real_paths = 0;
  std::map<std::string, int> stats;  // read once the threads are done

 private:
  std::mutex mutex_;
};

class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(work());
    fs::current_path(work());
  }
  void TearDown() override { fs::current_path(previous_); }
  fs::path work() const { return dir_.path() / "work"; }

  TempDir dir_;
  fs::path previous_;
};

// Thousands of references into a few directories: each directory's real
// path is had once, and each file is looked at without resolving its path
// part by part again.
TEST_F(FileSourceTest, ResolvesEachDirectoryOnceHoweverManyReferencesLeadIntoIt) {
  constexpr int kSchemas = 200;
  std::string root = "openapi: 3.0.3\ninfo: {title: Many, version: '1'}\npaths:\n";
  for (int i = 0; i < kSchemas; ++i) {
    const std::string n = std::to_string(i);
    WriteFile(work() / "schemas" / ("s" + n + ".yaml"),
              "type: object\nproperties:\n  next: {$ref: 's" + std::to_string((i + 1) % kSchemas) +
                  ".yaml'}\n  error: {$ref: '../common/error.yaml'}\n");
    root += "  /p" + n +
            ":\n    get:\n      responses:\n        '200':\n          description: ok\n" +
            "          content: {application/json: {schema: {$ref: 'schemas/s" + n + ".yaml'}}}\n";
  }
  WriteFile(work() / "common" / "error.yaml", "type: object\n");
  WriteFile(work() / "openapi.yaml", root);

  CountingFiles files;
  util::os::ScopedFileSystem scoped(files);
  const auto bundled = bundleFile("openapi.yaml");
  ASSERT_TRUE(bundled) << bundled.error().message;
  ASSERT_TRUE(*bundled);
  EXPECT_EQ(nlohmann::json::parse(**bundled)["components"]["schemas"].size(), kSchemas + 1u);
  // The current directory, the root and the two directories.
  EXPECT_LE(files.real_paths, 4);
  for (const auto& [path, count] : files.stats) EXPECT_LE(count, 2) << path;
}

// Links keep their rules when directories are resolved once: a directory
// linked from outside the tree is outside it, and a file linked inside the
// tree is the file it names, read once.
TEST_F(FileSourceTest, LinkedDirectoriesAndFilesKeepTheirRules) {
  WriteFile(dir_.path() / "outside" / "x.yaml", "type: string\n");
  WriteFile(work() / "real" / "pet.yaml", "type: object\n");
  if (!testing::MakeSymbolicLink(dir_.path() / "outside", work() / "out",
                                 testing::LinkTo::kDirectory)) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  testing::MakeSymbolicLink(work() / "real", work() / "in", testing::LinkTo::kDirectory);
  testing::MakeSymbolicLink(work() / "real" / "pet.yaml", work() / "alias.yaml");

  WriteFile(work() / "openapi.yaml", "openapi: 3.0.3\nx: {$ref: 'out/x.yaml'}\n");
  auto refused = bundleFile("openapi.yaml");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The reference 'out/x.yaml' in 'openapi.yaml' cannot be bundled: it leads outside "
            "the current directory through a symbolic link");

  WriteFile(work() / "openapi.yaml",
            "openapi: 3.0.3\npaths: {}\ncomponents: {schemas: {\n"
            "  A: {properties: {a: {$ref: 'in/pet.yaml'}, b: {$ref: 'alias.yaml'},\n"
            "                   c: {$ref: 'real/pet.yaml'}}}}}\n");
  const auto bundled = bundleFile("openapi.yaml");
  ASSERT_TRUE(bundled) << bundled.error().message;
  ASSERT_TRUE(*bundled);
  const auto tree = nlohmann::json::parse(**bundled);
  const auto& a = tree["components"]["schemas"]["A"]["properties"];
  EXPECT_EQ(a["a"]["$ref"], a["b"]["$ref"]);
  EXPECT_EQ(a["a"]["$ref"], a["c"]["$ref"]);
  EXPECT_EQ(tree["components"]["schemas"].size(), 2u);
}

// Where a reference leads, told as one line.
std::string told(const util::Result<Target>& target) {
  if (!target) return "error: " + target.error().message;
  return std::to_string(target->keep) + std::to_string(target->text) + " " + target->id + " " +
         target->display + " " + target->base;
}

// Resolved from many threads at once, each reference from each directory
// leads where it leads when resolved alone, errors included; each directory
// is resolved once, and each file looked at at most once per thread.
TEST_F(FileSourceTest, ResolvesFromManyThreadsAsFromOne) {
  WriteFile(work() / "a" / "x.yaml", "{}\n");
  WriteFile(work() / "a" / "sample.sh", "echo\n");
  WriteFile(work() / "b" / "y.yaml", "{}\n");
  const fs::path root = work() / "openapi.yaml";
  WriteFile(root, "{}\n");
  const std::vector<Document> from = {{.base = (work() / "a" / "one.yaml").string()},
                                      {.base = (work() / "a" / "two.yaml").string()},
                                      {.base = (work() / "b" / "three.yaml").string()}};
  const std::vector<std::string> references = {
      "x.yaml",       "./x.yaml",        "sample.sh",    "../b/y.yaml",    "../a/x.yaml",
      "missing.yaml", "../../x",         "/abs.yaml",    "http://e.com/x", "x.yaml?q",
      ".hidden.yaml", "../openapi.yaml", "ftp://e.com/x"};
  const auto make = [&] { return FileSource(work(), fs::canonical(work()), root, "root-id"); };
  std::map<std::string, std::string> alone;
  FileSource one = make();
  for (const Document& document : from) {
    for (const std::string& reference : references) {
      alone[document.base + " " + reference] = told(one.Resolve(document, reference));
    }
  }
  EXPECT_EQ(alone[from[0].base + " ../openapi.yaml"], "00 root-id  ");
  EXPECT_EQ(alone[from[1].base + " ./x.yaml"],
            "00 " + (fs::canonical(work()) / "a" / "x.yaml").string() + " a/x.yaml " +
                (work() / "a" / "x.yaml").string());
  EXPECT_EQ(alone[from[0].base + " sample.sh"].substr(0, 2), "01");

  CountingFiles files;
  util::os::ScopedFileSystem scoped(files);
  FileSource shared = make();
  ASSERT_TRUE(shared.ResolvesConcurrently());
  std::vector<std::map<std::string, std::string>> seen(6);
  {
    std::vector<std::jthread> threads;
    for (auto& mine : seen) {
      threads.emplace_back([&] {
        for (int round = 0; round < 50; ++round) {
          for (const Document& document : from) {
            for (const std::string& reference : references) {
              mine[document.base + " " + reference] = told(shared.Resolve(document, reference));
            }
          }
        }
      });
    }
  }
  for (const auto& mine : seen) EXPECT_EQ(mine, alone);
  for (const auto& [path, count] : files.stats) EXPECT_LE(count, 6) << path;
  EXPECT_LE(files.real_paths, 2);
}

}  // namespace
}  // namespace oxtel::plugin::openapi
