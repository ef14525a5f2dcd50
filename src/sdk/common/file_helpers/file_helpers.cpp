#include "sdk/common/file_helpers/file_helpers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "util/strings.h"

namespace oxtel::sdk::file_helpers {
namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file a symbolic link at `path` names, so that replacing it keeps the
// link; `path` itself otherwise (also for a link that leads nowhere).
std::string ResolveLink(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string target(resolved);
  ::free(resolved);
  return target;
}

// Writes all of `content`: 0, or the system's error number.
int WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The part of the target's name that goes into the temporary name: a name
// near the system's limit of 255 bytes still leaves room for the rest.
constexpr std::size_t kMaxNameInTemporary = 200;

// ".<name>.<tag>-": the temporary names of one target, before the six
// characters mkostemp chooses.
std::string TemporaryStem(const std::string& target, std::string_view tag) {
  // Appended rather than "." + ...: g++ 12 at -O3 warns (-Wrestrict) about
  // the inlined insertion at the front.
  std::string stem = ".";
  stem += std::string_view(BaseNameOf(target)).substr(0, kMaxNameInTemporary);
  stem += '.';
  stem += tag;
  stem += '-';
  return stem;
}

// Removes the temporary files of a target that no process holds: their
// writer died before it could remove them. A name that meanwhile leads to
// another file is left alone.
void RemoveAbandonedTemporaries(const std::string& directory, const std::string& stem) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(stem) || name.size() != stem.size() + 6) continue;
    const std::string path = directory + "/" + std::string(name);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held;
    struct stat named;
    if (::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && SameFile(held, named)) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(listing);
}

// Creates and locks a new temporary file named `stem` + six characters in
// `directory`; the name is stored in `temporary`. A cleaner may take a file
// between its creation and the lock: then the name no longer leads to it,
// and another is made.
int CreateLockedTemporary(const std::string& directory, const std::string& stem,
                          std::string& temporary) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = directory + "/" + stem + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held;
    struct stat named;
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(temporary.c_str(), &named) == 0 && SameFile(held, named)) {
      return fd;
    }
    ::close(fd);
  }
  temporary.clear();
  errno = EAGAIN;
  return -1;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += kept[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (const std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? "" : CleanPath(joined);
}

std::string SystemErrorText(int error_number) {
  char buffer[256];
  return util::ToLowerAscii(::strerror_r(error_number, buffer, sizeof buffer));
}

std::string PathError(std::string_view operation, std::string_view path, int error_number) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  return message + SystemErrorText(error_number);
}

std::expected<std::string, ReadError> ReadWholeFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOTDIR: a step of the path is a file, so no file can be there either.
    const int error = errno;
    return std::unexpected(
        ReadError{error == ENOENT || error == ENOTDIR, PathError("open", path, error)});
  }
  // Reads straight into the result, sized from the file's length (one byte
  // more, to see the end without growing); files that do not tell their
  // length (pipes, /proc) grow it as they go.
  struct stat info {};
  const bool sized = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  std::string content(sized ? static_cast<std::size_t>(info.st_size) + 1 : 4096, '\0');
  std::size_t used = 0;
  while (true) {
    if (used == content.size()) content.resize(content.size() * 2);
    const ssize_t got = ::read(fd.get(), content.data() + used, content.size() - used);
    if (got == 0) {
      content.resize(used);
      return content;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{false, PathError("read", path, errno)});
    }
    used += static_cast<std::size_t>(got);
  }
}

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

std::expected<void, MakeDirectoriesError> MakeDirectories(const std::string& path, mode_t mode,
                                                          std::vector<std::string>* made) {
  if (IsDirectory(path)) return {};
  const std::string parent = DirectoryOf(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto parents = MakeDirectories(parent, mode, made); !parents) return parents;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int error = errno;
    // Lost a race with another creator, or the last element was "..".
    if (error == EEXIST && IsDirectory(path)) return {};
    return std::unexpected(MakeDirectoriesError{path, error, PathError("mkdir", path, error)});
  }
  if (made != nullptr) made->push_back(path);
  return {};
}

std::expected<FileDescriptor, int> OpenDirectoryAt(int parent, const std::string& name) {
  FileDescriptor directory(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) return std::unexpected(errno);
  return directory;
}

std::expected<FileDescriptor, int> MakeDirectoryAt(int parent, const std::string& name,
                                                   mode_t mode) {
  if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(errno);
  return OpenDirectoryAt(parent, name);
}

AtomicFile::AtomicFile(std::string target, Options options)
    : target_(std::move(target)), options_(std::move(options)) {}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  guard_.reset();
}

util::Status AtomicFile::Failure(std::string_view operation, int error_number) const {
  if (options_.describe) return util::Fail(options_.describe(operation, error_number));
  return util::Fail(PathError(operation, target_, error_number));
}

util::Status AtomicFile::Open() {
  Discard();
  const std::string directory = DirectoryOf(target_);
  const std::string stem = TemporaryStem(target_, options_.tag);
  RemoveAbandonedTemporaries(directory, stem);
  fd_ = CreateLockedTemporary(directory, stem, temporary_);
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    return Failure("open", error);
  }
  guard_.emplace(temporary_);
  if (::fchmod(fd_, options_.mode) != 0) {
    const int error = errno;
    Discard();
    return Failure("chmod", error);
  }
  return {};
}

util::Status AtomicFile::Write(std::string_view data) {
  if (const int error = WriteAll(fd_, data); error != 0) return Failure("write", error);
  return {};
}

util::Status AtomicFile::Commit(const std::function<util::Status(const std::string& path)>& check) {
  if (!is_open()) {
    if (auto opened = Open(); !opened) return opened;
  }
  util::Status status;
  // Holds the lock from the close until the rename is done, so that no
  // cleaner takes the file on the way.
  FileDescriptor lock(::dup(fd_));
  if (lock.get() < 0) status = Failure("open", errno);
  if (status && options_.sync && ::fsync(fd_) != 0) status = Failure("sync", errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && status) status = Failure("close", errno);
  if (status && check) status = check(temporary_);
  if (status && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    status = Failure("rename", errno);
  }
  if (!status) {
    Discard();
    return status;
  }
  temporary_.clear();
  guard_.reset();
  lock.Close();
  if (options_.sync) {
    // The rename itself must survive a crash too; a directory that cannot
    // be flushed still holds the complete new file.
    FileDescriptor parent(::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) ::fsync(parent.get());
  }
  return {};
}

util::Status WriteFileAtomic(const std::string& path, std::string_view content,
                             mode_t new_file_mode, mode_t new_directory_mode) {
  const std::string target = ResolveLink(path);
  mode_t mode = new_file_mode;
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else if (auto made = MakeDirectories(DirectoryOf(target), new_directory_mode); !made) {
    return util::Fail(made.error().message);
  }
  AtomicFile file(target, {.tag = "tmp",
                           .mode = mode,
                           .sync = true,
                           .describe = [&path](std::string_view operation, int error_number) {
                             return PathError(operation, path, error_number);
                           }});
  if (auto opened = file.Open(); !opened) return opened;
  if (auto written = file.Write(content); !written) return written;
  return file.Commit();
}

util::Result<bool> CreateFileExclusive(const std::string& path, std::string_view content,
                                       mode_t new_file_mode, mode_t new_directory_mode) {
  const std::string directory = DirectoryOf(path);
  if (auto made = MakeDirectories(directory, new_directory_mode); !made) {
    return util::Fail(made.error().message);
  }
  std::string temporary = directory + "/." + BaseNameOf(path) + ".new-XXXXXX";
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return util::Fail(PathError("open", path, errno));

  util::Status status;
  if (::fchmod(fd.get(), new_file_mode) != 0) status = util::Fail(PathError("chmod", path, errno));
  if (status) {
    if (const int error = WriteAll(fd.get(), content); error != 0) {
      status = util::Fail(PathError("write", path, error));
    }
  }
  if (status && ::fsync(fd.get()) != 0) status = util::Fail(PathError("sync", path, errno));
  if (fd.Close() != 0 && status) status = util::Fail(PathError("close", path, errno));
  bool created = false;
  if (status) {
    // A hard link is made only when no file of that name exists, so the
    // complete content appears at once or not at all. File systems without
    // hard links get a rename that refuses to replace.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      created = true;
    } else if (errno != EEXIST && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(),
                                              RENAME_NOREPLACE) == 0) {
      return true;
    } else if (errno != EEXIST) {
      status = util::Fail(PathError("link", path, errno));
    }
  }
  ::unlink(temporary.c_str());
  if (!status) return util::Fail(status.error());
  if (created) {
    FileDescriptor parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) ::fsync(parent.get());
  }
  return created;
}

}  // namespace oxtel::sdk::file_helpers
