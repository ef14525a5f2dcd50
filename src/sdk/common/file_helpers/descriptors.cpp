// The descriptor-based steps that the extraction of archives still calls,
// until it goes through util::os::FileSystem like the rest of the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sdk/common/file_helpers/file_helpers.h"

namespace oxtel::sdk::file_helpers {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::Close() { return ::close(std::exchange(fd_, -1)); }

std::expected<FileDescriptor, int> OpenDirectoryAt(int parent, const std::string& name) {
  FileDescriptor directory(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) return std::unexpected(errno);
  return directory;
}

std::expected<FileDescriptor, int> MakeDirectoryAt(int parent, const std::string& name,
                                                   unsigned mode) {
  if (::mkdirat(parent, name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return std::unexpected(errno);
  return OpenDirectoryAt(parent, name);
}

}  // namespace oxtel::sdk::file_helpers
