// The file system on POSIX systems. Only POSIX calls, and Linux-only ones
// (renameat2) with a portable way when they are missing.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "util/os/file_system.h"
#include "util/os/handle_access_posix.h"

namespace oxtel::util::os {

// Closes the descriptor held so far, then takes over `value`; a negative number means that nothing
// is held. `value` must not be the descriptor already held, which would be closed and then kept. A
// failure of close is dropped here; PosixFileSystem::Close reports it.
void Handle::Reset(int value) {
  if (value_ >= 0) ::close(value_);
  value_ = value;
}

namespace {

int Fd(const Handle& handle) { return HandleAccess::Of(handle); }

// The errno of the call that just failed, as an Error.
std::unexpected<Error> Failed() { return Fail(ErrorFromNumber(errno)); }

// For calls that return 0 on success and set errno otherwise. The call must be the argument
// itself, so that nothing runs between it and the reading of errno.
Status Check(int returned) {
  if (returned != 0) return Failed();
  return {};
}

int OpenFlags(const OpenOptions& options) {
  // O_CLOEXEC keeps the descriptor from programs started later, with no gap in which another
  // thread could fork and exec. O_NOCTTY keeps a terminal opened by name from becoming the
  // process's controlling terminal.
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (options.access) {
    case Access::kRead:
      flags |= O_RDONLY;
      break;
    case Access::kWrite:
      flags |= O_WRONLY;
      break;
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (options.create) flags |= O_CREAT;
  // POSIX leaves O_EXCL without O_CREAT undefined, so `exclusive` counts only together with
  // `create`.
  if (options.create && options.exclusive) flags |= O_EXCL;
  if (options.append) flags |= O_APPEND;
  // O_TRUNC with O_RDONLY is unspecified and may empty the file on some systems, so a read-only
  // open drops it.
  if (options.truncate && options.access != Access::kRead) flags |= O_TRUNC;
  if (options.directory) flags |= O_DIRECTORY;
  // This guards the last step of the name only; links in the directories before it are still
  // followed.
  if (!options.follow_link) flags |= O_NOFOLLOW;
  if (options.nonblocking) flags |= O_NONBLOCK;
  return flags;
}

FileInfo InfoOf(const struct stat& status) {
  FileType type = FileType::kOther;
  if (S_ISREG(status.st_mode)) {
    type = FileType::kRegular;
  } else if (S_ISDIR(status.st_mode)) {
    type = FileType::kDirectory;
  } else if (S_ISLNK(status.st_mode)) {
    type = FileType::kSymbolicLink;
  }
  // The mask drops the file type and keeps setuid, setgid and sticky with the nine access bits:
  // mode 0100644 gives 0644. The seconds are widened before they are multiplied, so that the
  // product has 64 bits; 2 s and 5 ns give 2000000005.
  return FileInfo{.type = type,
                  .size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0,
                  .permissions = static_cast<unsigned>(status.st_mode & 07777),
                  .device = static_cast<std::uint64_t>(status.st_dev),
                  .inode = static_cast<std::uint64_t>(status.st_ino),
                  .modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                              static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

// Open and OpenAt both end here, Open with AT_FDCWD for the current directory. An absolute `name`
// ignores `directory`, and ".." steps are not refused.
Result<Handle> OpenIn(int directory, const std::string& name, const OpenOptions& options) {
  int fd;
  do {
    // Opening a FIFO or a slow device can block and be interrupted by a signal, hence the loop.
    // The permissions matter only when the file is created, and the umask is taken off them.
    fd = ::openat(directory, name.c_str(), OpenFlags(options),
                  static_cast<mode_t>(options.permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Kept before fstatat below, which may set errno itself.
    Error error = ErrorFromNumber(errno);
    // Linux refuses a link where a directory must be with ENOTDIR, as it
    // does a file: tell the link apart.
    struct stat status;
    if (error.kind == ErrorKind::kNotADirectory && options.directory && !options.follow_link &&
        ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      // ELOOP is what Linux gives for a refused link when no directory is asked for, so callers
      // meet one error for both cases.
      error = ErrorFromNumber(ELOOP);
    }
    return Fail(std::move(error));
  }
#ifdef POSIX_FADV_SEQUENTIAL
  // Only advice to the kernel, so a failure does not fail the open. Offset 0 and length 0 cover
  // the whole file.
  if (options.sequential) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return HandleAccess::Make(fd);
}

Result<FileInfo> StatIn(int directory, const std::string& name, Links links) {
  struct stat status;
  const int flags = links == Links::kFollow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(directory, name.c_str(), &status, flags) != 0) return Failed();
  return InfoOf(status);
}

// Takes ownership of `listing` and closes it on every way out. Null is accepted so that List can
// pass on what opendir returned, with errno still set by it.
Result<std::vector<std::string>> ListOpen(DIR* listing) {
  if (listing == nullptr) return Failed();
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, and readdir
  // does not clear it.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // The Error is built before `closer` runs, so closedir cannot change the errno it reports.
  if (errno != 0) return Failed();
  return names;
}

// A rename that refuses to replace, where the system has no such rename (or
// the file system does not take it): a second name, then the first removed.
// Not for directories, which take no second name.
Status RenameByLink(int from_directory, const char* from, int to_directory, const char* to) {
  // linkat fails with EEXIST when `to` is taken, which is what keeps this from replacing anything.
  // Until the unlink below, the file has both names.
  if (::linkat(from_directory, from, to_directory, to, 0) != 0) return Failed();
  if (::unlinkat(from_directory, from, 0) != 0) {
    // Saved first, as the unlinkat that takes back the new name may overwrite errno.
    const Error error = ErrorFromNumber(errno);
    ::unlinkat(to_directory, to, 0);
    return Fail(error);
  }
  return {};
}

Status RenameIn(int from_directory, const std::string& from, int to_directory,
                const std::string& to, RenameMode mode) {
  if (mode == RenameMode::kReplace) {
    return Check(::renameat(from_directory, from.c_str(), to_directory, to.c_str()));
  }
#if defined(RENAME_NOREPLACE) && defined(RENAME_EXCHANGE)
  const unsigned flags = mode == RenameMode::kNoReplace ? RENAME_NOREPLACE : RENAME_EXCHANGE;
  if (::renameat2(from_directory, from.c_str(), to_directory, to.c_str(), flags) == 0) return {};
  // ENOSYS means that the kernel lacks the call, EINVAL that the file system may not take the
  // flag; both go on to the fallback. Others, such as EEXIST for a taken name, are the answer.
  if (errno != ENOSYS && errno != EINVAL) return Failed();
#endif
  if (mode == RenameMode::kNoReplace) {
    return RenameByLink(from_directory, from.c_str(), to_directory, to.c_str());
  }
  // Reached only for kExchange: two names cannot be swapped in one step by the portable calls.
  return Fail(ErrorFromNumber(ENOTSUP));
}

class PosixFileSystem final : public FileSystem {
 public:
  constexpr PosixFileSystem() = default;

  Result<Handle> Open(const std::string& path, const OpenOptions& options) override {
    return OpenIn(AT_FDCWD, path, options);
  }

  Result<Handle> OpenAt(const Handle& directory, const std::string& name,
                        const OpenOptions& options) override {
    return OpenIn(Fd(directory), name, options);
  }

  // One successful read, which may bring fewer bytes than `capacity`; 0 means the end of the file
  // when `capacity` is not 0.
  Result<std::size_t> Read(const Handle& file, char* buffer, std::size_t capacity) override {
    for (;;) {
      const ssize_t got = ::read(Fd(file), buffer, capacity);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return Failed();
    }
  }

  // Goes on until all is written: of 10 bytes with 4 taken, the next call gets the other 6. After
  // an error, an earlier part of `data` may already be in the file.
  Status Write(const Handle& file, std::string_view data) override {
    while (!data.empty()) {
      const ssize_t written = ::write(Fd(file), data.data(), data.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return Failed();
      }
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  Status Sync(const Handle& file) override { return Check(::fsync(Fd(file))); }

  Status Close(Handle& file) override {
    // Not repeated after EINTR: the descriptor is gone all the same.
    return Check(::close(HandleAccess::Release(file)));
  }

  Result<Handle> Duplicate(const Handle& file) override {
    // Plain dup would lose close-on-exec. The copy shares the file offset and any flock lock with
    // the original.
    const int fd = ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Failed();
    return HandleAccess::Make(fd);
  }

  Result<FileInfo> Info(const Handle& file) override {
    struct stat status;
    if (::fstat(Fd(file), &status) != 0) return Failed();
    return InfoOf(status);
  }

  Result<FileInfo> Stat(const std::string& path, Links links) override {
    return StatIn(AT_FDCWD, path, links);
  }

  Result<FileInfo> StatAt(const Handle& directory, const std::string& name, Links links) override {
    return StatIn(Fd(directory), name, links);
  }

  Status SetPermissions(const Handle& file, unsigned permissions) override {
    return Check(::fchmod(Fd(file), static_cast<mode_t>(permissions)));
  }

  Status CheckAccess(const std::string& path, Access access) override {
    // Adding or removing names in a directory takes search permission as well as write, hence
    // X_OK. access() judges by the real user, not the effective one.
    const int mode = access == Access::kRead    ? R_OK
                     : access == Access::kWrite ? W_OK | X_OK
                                                : R_OK | W_OK;
    return Check(::access(path.c_str(), mode));
  }

  // The lock belongs to the open file, not to the process: a second Open of the same file
  // conflicts even within one process. It is advisory, so reads and writes are not stopped by it.
  Result<bool> Lock(const Handle& file, LockWait wait) override {
    const int operation = wait == LockWait::kTry ? LOCK_EX | LOCK_NB : LOCK_EX;
    for (;;) {
      if (::flock(Fd(file), operation) == 0) return true;
      if (errno == EWOULDBLOCK && wait == LockWait::kTry) return false;
      if (errno != EINTR) return Failed();
    }
  }

  Status MakeDirectory(const std::string& path, unsigned permissions) override {
    return Check(::mkdir(path.c_str(), static_cast<mode_t>(permissions)));
  }

  Status MakeDirectoryAt(const Handle& directory, const std::string& name,
                         unsigned permissions) override {
    return Check(::mkdirat(Fd(directory), name.c_str(), static_cast<mode_t>(permissions)));
  }

  Result<std::vector<std::string>> List(const std::string& directory) override {
    return ListOpen(::opendir(directory.c_str()));
  }

  Result<std::vector<std::string>> ListAt(const Handle& directory) override {
    // The listing takes a descriptor of its own, so that `directory` stays
    // open for the caller; it starts at the first entry whatever was read.
    const int copy = ::fcntl(Fd(directory), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Failed();
    // On success the stream owns `copy`, and closedir in ListOpen closes it; only a failure leaves
    // it to be closed here. The copy shares its position with `directory`, which is why it must be
    // rewound.
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
      const Error error = ErrorFromNumber(errno);
      ::close(copy);
      return Fail(error);
    }
    ::rewinddir(listing);
    return ListOpen(listing);
  }

  Status Rename(const std::string& from, const std::string& to, RenameMode mode) override {
    return RenameIn(AT_FDCWD, from, AT_FDCWD, to, mode);
  }

  Status RenameAt(const Handle& from_directory, const std::string& from, const Handle& to_directory,
                  const std::string& to, RenameMode mode) override {
    return RenameIn(Fd(from_directory), from, Fd(to_directory), to, mode);
  }

  Status Link(const std::string& from, const std::string& to) override {
    // Flag 0 means that a symbolic link at `from` gets the second name itself, not the file it
    // points to.
    return Check(::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0));
  }

  Status Remove(const std::string& path) override { return Check(::unlink(path.c_str())); }

  Status RemoveDirectory(const std::string& path) override { return Check(::rmdir(path.c_str())); }

  Status RemoveAt(const Handle& directory, const std::string& name, bool is_directory) override {
    return Check(::unlinkat(Fd(directory), name.c_str(), is_directory ? AT_REMOVEDIR : 0));
  }

  Result<TemporaryFile> CreateTemporary(const std::string& directory,
                                        std::string_view prefix) override {
    std::string path = directory;
    path += '/';
    path += prefix;
    path += "XXXXXX";
    // mkostemp writes the chosen letters over the six X's inside `path`, so "/tmp/aXXXXXX" becomes
    // the real name, and it creates the file only if that name is free.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return Failed();
    return TemporaryFile{HandleAccess::Make(fd), std::move(path)};
  }

  Result<std::string> RealPath(const std::string& path) override {
    // Given null, realpath allocates the result with malloc, so it must go back through free.
    const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr),
                                                          ::free);
    if (resolved == nullptr) return Failed();
    return std::string(resolved.get());
  }

  Result<std::string> CurrentDirectory() override {
    std::string buffer(256, '\0');
    // Only ERANGE, a buffer too small, leads to another try, with 256, 512, 1024 bytes and so on.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return Failed();
      buffer.resize(buffer.size() * 2);
    }
    // Cuts the string at the terminating zero; otherwise the unused rest of the buffer would count
    // as part of the path.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
  }
};

}  // namespace

FileSystem& PlatformFiles() {
  // Made at the first call, not at start-up; it holds nothing, so nothing
  // is allocated.
  static PosixFileSystem files;
  return files;
}

}  // namespace oxtel::util::os
