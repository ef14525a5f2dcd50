/*
 * Reads modes with lstat, so a symbolic link reports its own type; the static_assert lets raw
 * st_mode values be compared directly with the fixture's constants.
 */
#include <sys/stat.h>

#include "support/archive_fixture.h"

namespace oxtel::plugin::archive {

static_assert(kTypeMask == S_IFMT && kRegular == S_IFREG && kDirectory == S_IFDIR &&
              kSymlink == S_IFLNK);

unsigned modeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

unsigned SetUmask(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

}  // namespace oxtel::plugin::archive
