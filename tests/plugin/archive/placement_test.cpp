#include "plugin/archive/placement.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "plugin/archive/unzip.h"
#include "support/allocation_limit.h"
#include "support/archive_fixture.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::archive {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::RunBinary;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

using PlacementTest = UnzipTest;

// The earlier extraction is replaced as it is: a symbolic link there is
// replaced as a link, and what it names stays. A destination named through
// a link is the user's own choice and is followed.
TEST_F(PlacementTest, SymbolicLinksAsTheEarlierExtractionOrTheDestination) {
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
