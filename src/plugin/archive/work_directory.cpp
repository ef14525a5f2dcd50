#include "plugin/archive/work_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "plugin/archive/failures.h"

namespace oxtel::plugin::archive {

using sdk::file_helpers::FileDescriptor;
using sdk::file_helpers::OpenDirectoryAt;

namespace {

constexpr std::string_view kWorkPrefix = ".oxtel-unzip-";
constexpr std::size_t kMaxNameInWork = 200;
constexpr std::size_t kWorkSuffixDigits = 16;

}  // namespace

SharedDirectory Share(FileDescriptor fd) { return std::make_shared<FileDescriptor>(std::move(fd)); }

util::Result<std::vector<std::string>> NamesIn(int directory, const std::string& shown) {
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return WriteFailure(shown, errno);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    const int error = errno;
    ::close(copy);
    return WriteFailure(shown, error);
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

bool Exists(int directory, const std::string& name) {
  struct stat status {};
  return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

util::Result<FileDescriptor> OpenDestination(const std::string& destination) {
  FileDescriptor fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno != ENOENT) return WriteFailure(destination, errno);
  return fd;
}

util::Result<FileDescriptor> CreateDestination(const std::string& destination,
                                               std::vector<std::string>& made) {
  if (auto created = sdk::file_helpers::MakeDirectories(destination, kDirectoryMode, &made);
      !created) {
    return WriteFailure(created.error().path, created.error().error_number);
  }
  FileDescriptor fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return WriteFailure(destination, errno);
  return fd;
}

std::string WorkStem(const std::optional<std::string>& earlier) {
  std::string stem(kWorkPrefix);
  if (earlier) stem += std::string_view(*earlier).substr(0, kMaxNameInWork);
  return stem + ".";
}

void SweepAbandoned(int destination, const std::string& stem) {
  auto names = NamesIn(destination, "");
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(stem) || name.size() != stem.size() + kWorkSuffixDigits) continue;
    auto opened = OpenDirectoryAt(destination, name);
    if (!opened || ::flock(opened->get(), LOCK_EX | LOCK_NB) != 0) continue;
    util::RemoveTreeAt(destination, name);
  }
}

util::Status MakeWorkDirectory(int destination, const std::string& shown, const std::string& stem,
                               WorkDirectory& work) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[kWorkSuffixDigits + 1];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    std::string name = stem + suffix;
    if (::mkdirat(destination, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return WriteFailure(shown, errno);
    }
    work.guard.emplace(destination, name);
    auto opened = OpenDirectoryAt(destination, name);
    struct stat held {};
    struct stat named {};
    // A sweep may take a directory between its making and its lock: then
    // the name no longer leads to it, and another is made.
    if (opened && ::flock(opened->get(), LOCK_EX) == 0 && ::fstat(opened->get(), &held) == 0 &&
        ::fstatat(destination, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      work.name = std::move(name);
      work.fd = Share(std::move(*opened));
      return {};
    }
    work.guard.reset();
  }
  return WriteFailure(shown, EEXIST);
}

}  // namespace oxtel::plugin::archive
