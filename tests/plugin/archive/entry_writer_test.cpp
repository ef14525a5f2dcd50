/*
 * Extracts the same entries from a plain archive and from a zip64 one and expects identical trees.
 * The entries mix a directory, stored and deflated data, and an empty file, and each pass has its
 * own temporary directory so that nothing carries over.
 */
#include "plugin/archive/entry_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plugin/archive/unzip.h"
#include "support/archive_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::archive {
namespace {

using oxtel::testing::TempDir;

using EntryWriterTest = UnzipTest;

TEST_F(EntryWriterTest, ArchivesInEveryFormOfTheCommonWriters) {
  std::string big;
  // Numbered lines keep the text from being one repeated block, so data put back in the wrong
  // order would show.
  for (int i = 0; big.size() < 1'500'000; ++i) big += "line " + std::to_string(i) + " of text\n";
  const std::vector<ZipEntry> entries = {
      {.name = "sdk/"},
      {.name = "sdk/stored.txt", .data = "stored"},
      {.name = "sdk/deflated.txt", .data = big, .deflate = true},
      {.name = "sdk/big-stored.bin", .data = big},
      {.name = "sdk/empty.txt"},
  };
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    TempDir tmp;
    const std::string archive = makeZip(tmp.path() / "sdk.zip", entries, zip64);

    ASSERT_TRUE(unzip(archive, tmp.Join("dest")));

    // The snapshot starts inside sdk, so its keys lack that prefix.
    EXPECT_EQ(snapshot(tmp.path() / "dest/sdk"),
              (std::map<std::string, std::string>{{"stored.txt", "stored"},
                                                  {"deflated.txt", big},
                                                  {"big-stored.bin", big},
                                                  {"empty.txt", ""}}));
  }
}

}  // namespace
}  // namespace oxtel::plugin::archive
