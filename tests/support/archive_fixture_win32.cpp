/*
 * Composes a mode word from std::filesystem, ORing a type constant with the permission bits and
 * leaving a symbolic link unfollowed.
 */
#include "support/archive_fixture.h"

namespace oxtel::plugin::archive {

unsigned modeOf(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  EXPECT_FALSE(error) << path << ": " << error.message();
  unsigned type = 0;
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      type = kRegular;
      break;
    case std::filesystem::file_type::directory:
      type = kDirectory;
      break;
    case std::filesystem::file_type::symlink:
      type = kSymlink;
      break;
    // Other kinds add no type bits of their own.
    default:
      break;
  }
  return type | static_cast<unsigned>(status.permissions());
}

// Ignores the mask, so putting back the returned 0 changes nothing.
unsigned SetUmask(unsigned) { return 0; }

}  // namespace oxtel::plugin::archive
