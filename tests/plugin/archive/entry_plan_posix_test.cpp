/*
 * Unpacks one archive whose entries carry Unix, DOS and NTFS attributes, then compares the type
 * and mode of each result on disk with a table. The table's entries build the archive, and its
 * expected values drive the checks. The umask is cleared first so that it cannot take bits away
 * from the modes the extraction asks for.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/archive/entry_plan.h"
#include "plugin/archive/unzip.h"
#include "support/archive_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::archive {
namespace {

using oxtel::testing::ReadFile;

using EntryPlanTest = UnzipTest;

TEST_F(EntryPlanTest, PermissionsFromTheArchiveWithoutSpecialBits) {
  ::umask(0);
  struct Case {
    ZipEntry entry;
    unsigned mode;
    bool directory;
  };
  // For files the low nine bits survive: 0104755 becomes 0755. Without permission bits a file gets
  // 0644, and directories get 0755 whatever the archive says. setgid-dir and dos-dir lack a
  // trailing slash, so their attributes alone mark them as directories.
  const Case cases[] = {
      {{.name = "plain", .attr = unixAttr(0100640)}, 0640, false},
      {{.name = "setuid", .attr = unixAttr(0104755)}, 0755, false},
      {{.name = "setgid", .attr = unixAttr(0102750)}, 0750, false},
      {{.name = "sticky", .attr = unixAttr(0101777)}, 0777, false},
      {{.name = "no-bits", .attr = unixAttr(0100000)}, 0644, false},
      {{.name = "zero", .attr = 0}, 0644, false},
      {{.name = "dos", .attr = 0x20, .system = kDos}, 0644, false},
      {{.name = "ntfs-read-only", .attr = 0x01, .system = kNtfs}, 0644, false},
      {{.name = "link", .data = "../../etc/passwd", .attr = unixAttr(0120777)}, 0777, false},
      {{.name = "fifo", .attr = unixAttr(0010644)}, 0644, false},
      {{.name = "private-dir/", .attr = unixAttr(040700)}, 0755, true},
      {{.name = "setgid-dir", .attr = unixAttr(042777)}, 0755, true},
      {{.name = "dos-dir", .attr = 0x10, .system = kDos}, 0755, true},
  };
  std::vector<ZipEntry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  const std::string archive = makeZip(tmp_.path() / "sdk.zip", entries);

  ASSERT_TRUE(unzip(archive, tmp_.Join("dest")));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    const unsigned mode = modeOf(tmp_.path() / "dest" / c.entry.name);
    // The mask 07777 keeps setuid, setgid and sticky in the comparison, so a special bit that
    // slipped through fails here.
    EXPECT_EQ(mode & 07777, c.mode);
    EXPECT_EQ(S_ISDIR(mode), c.directory);
    if (!c.directory) {
      EXPECT_TRUE(S_ISREG(mode));
      // For the link this expects a regular file holding the target's text.
      EXPECT_EQ(ReadFile(tmp_.path() / "dest" / c.entry.name), c.entry.data);
    }
  }
}

}  // namespace
}  // namespace oxtel::plugin::archive
