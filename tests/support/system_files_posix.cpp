/*
 * Answers through direct POSIX calls, but makes links through std::filesystem, so a failed FIFO
 * gives false while a failed link throws.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "support/system_files.h"

namespace oxtel::testing {

bool MakeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::optional<unsigned> PermissionBits(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_mode & 07777;
}

bool PermissionBitsApply() { return ::geteuid() != 0; }

// The kind of link is ignored: POSIX links to files and directories are alike.
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link,
                      LinkTo) {
  std::filesystem::create_symlink(target, link);
  return true;
}

}  // namespace oxtel::testing
