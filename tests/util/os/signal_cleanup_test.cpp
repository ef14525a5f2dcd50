#include "util/os/signal_cleanup.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/os/file_system.h"

namespace oxtel::util::os {
namespace {

namespace fs = std::filesystem;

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
  fs::create_directories(deep);
  testing::WriteFile(deep / "read-only.txt", "x");
  fs::permissions(deep / "read-only.txt", fs::perms::owner_read);
  // Links, where the system makes them, go without what they name.
  testing::MakeSymbolicLink(dir.path() / "outside", dir.path() / "work/d/outside",
                            testing::LinkTo::kDirectory);
  testing::MakeSymbolicLink(dir.path() / "outside/kept.txt", deep / "kept-link");
  auto parent = os::Files().Open(dir.path().string(), {.directory = true});
  ASSERT_TRUE(parent);

  RemoveTreeAt(*parent, "work");
  *parent = os::Handle();

  EXPECT_FALSE(fs::exists(dir.path() / "work"));
  EXPECT_EQ(testing::ReadFile(dir.path() / "outside/kept.txt"), "kept");
}

}  // namespace
}  // namespace oxtel::util::os
