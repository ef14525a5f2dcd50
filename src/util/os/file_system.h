// The file system as the program sees it: one narrow interface over every
// file call of the operating system, with its one implementation for the
// system the program is built for (file_system_posix.cpp).
//
// How code reaches it: through Files(), the process-wide file system. Tests
// that must make one operation fail derive from FileSystemWrapper, override
// that operation and install the wrapper with ScopedFileSystem; everything
// else still reaches the real file system. The in-process program runs see
// the wrapper too, so no interface is threaded through the call chains.
//
// Every operation returns an os::Error on failure (error.h); a call that a
// signal interrupts is repeated, so kInterrupted is never returned here.
// Operations relative to a directory Handle resolve `name` inside it; a name
// holding "/" resolves its steps as a path does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/os/error.h"
#include "util/os/handle.h"

namespace oxtel::util::os {

enum class FileType { kRegular, kDirectory, kSymbolicLink, kOther };

struct FileInfo {
  FileType type = FileType::kOther;
  std::uint64_t size = 0;
  unsigned permissions = 0;  // the permission bits, 07777 at most
  // Two names of one file have the same device and inode.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // When the content last changed, in nanoseconds since the Unix epoch, as
  // finely as the file system keeps it.
  std::int64_t modified = 0;

  bool SameFile(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
};

enum class Access { kRead, kWrite, kReadWrite };

struct OpenOptions {
  Access access = Access::kRead;
  bool create = false;     // a missing file is created with `permissions`
  bool exclusive = false;  // with `create`: an existing name fails with kExists
  bool append = false;     // every write lands whole at the end
  bool truncate = false;   // an existing file opened for writing is emptied
  bool directory = false;  // what is opened must be a directory
  // False: a symbolic link at the last step fails with kCrossesLink.
  bool follow_link = true;
  bool nonblocking = false;     // a FIFO or device is opened without waiting for it
  bool sequential = false;      // to be read from start to end (a hint)
  unsigned permissions = 0666;  // of a created file, less the umask
};

// Whether Stat follows a symbolic link at the last step of the path.
enum class Links { kFollow, kDoNotFollow };

enum class RenameMode {
  kReplace,    // what `to` names is replaced
  kNoReplace,  // fails with kExists when `to` exists
  kExchange,   // `from` and `to` swap places atomically; both must exist
};

enum class LockWait { kWait, kTry };

struct TemporaryFile {
  Handle handle;
  std::string path;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<Handle> Open(const std::string& path, const OpenOptions& options) = 0;
  virtual Result<Handle> OpenAt(const Handle& directory, const std::string& name,
                                const OpenOptions& options) = 0;
  // Reads at most `capacity` bytes into `buffer`: how many, 0 at the end.
  virtual Result<std::size_t> Read(const Handle& file, char* buffer, std::size_t capacity) = 0;
  // Writes all of `data`, in as many writes as it takes.
  virtual Status Write(const Handle& file, std::string_view data) = 0;
  // Flushes the file's content (or a directory's entries) to the disk.
  virtual Status Sync(const Handle& file) = 0;
  // Closes `file` now, so that the error of a delayed write is seen; `file`
  // is empty afterwards, also on failure.
  virtual Status Close(Handle& file) = 0;
  // A second handle on the same open file (sharing its position and locks).
  virtual Result<Handle> Duplicate(const Handle& file) = 0;
  virtual Result<FileInfo> Info(const Handle& file) = 0;
  virtual Result<FileInfo> Stat(const std::string& path, Links links) = 0;
  virtual Result<FileInfo> StatAt(const Handle& directory, const std::string& name,
                                  Links links) = 0;
  virtual Status SetPermissions(const Handle& file, unsigned permissions) = 0;
  // Whether the calling process may `access` the file at `path`.
  virtual Status CheckAccess(const std::string& path, Access access) = 0;
  // An exclusive advisory lock on the open file, held until every handle on
  // it is closed. kTry: false, at once, when another open of the file holds it.
  virtual Result<bool> Lock(const Handle& file, LockWait wait) = 0;

  // Makes one directory with `permissions` (less the umask).
  virtual Status MakeDirectory(const std::string& path, unsigned permissions) = 0;
  virtual Status MakeDirectoryAt(const Handle& directory, const std::string& name,
                                 unsigned permissions) = 0;
  // The names in a directory, "." and ".." left out, in no particular order.
  virtual Result<std::vector<std::string>> List(const std::string& directory) = 0;
  virtual Result<std::vector<std::string>> ListAt(const Handle& directory) = 0;

  virtual Status Rename(const std::string& from, const std::string& to, RenameMode mode) = 0;
  virtual Status RenameAt(const Handle& from_directory, const std::string& from,
                          const Handle& to_directory, const std::string& to, RenameMode mode) = 0;
  // A second name `to` for the file `from`; fails with kExists when `to` exists.
  virtual Status Link(const std::string& from, const std::string& to) = 0;
  // Removes a name that is not a directory's.
  virtual Status Remove(const std::string& path) = 0;
  virtual Status RemoveDirectory(const std::string& path) = 0;
  // Removes the name in `directory`: a directory's when `is_directory`.
  virtual Status RemoveAt(const Handle& directory, const std::string& name, bool is_directory) = 0;

  // Creates a new file "<prefix>XXXXXX" (six characters chosen so that the
  // name is new) in `directory`, with permissions 0600, open for reading and
  // writing.
  virtual Result<TemporaryFile> CreateTemporary(const std::string& directory,
                                                std::string_view prefix) = 0;
  // `path` absolute, with every symbolic link resolved; it must exist.
  virtual Result<std::string> RealPath(const std::string& path) = 0;
  virtual Result<std::string> CurrentDirectory() = 0;
};

// The process-wide file system: the real one, or the wrapper a
// ScopedFileSystem installed. Safe to call from any thread; costs nothing at
// start-up (nothing is made before the first call).
FileSystem& Files();

// The real file system of the system the program is built for, which
// Files() returns unless a test installed another.
FileSystem& PlatformFiles();

// Forwards every operation to `*base`, which must outlive it. A test derives
// from it and overrides the one operation it wants to fail or watch.
class FileSystemWrapper : public FileSystem {
 public:
  // A pointer, so that wrapping a wrapper can never pick a copy instead.
  explicit FileSystemWrapper(FileSystem* base) : base_(*base) {}
  FileSystemWrapper(const FileSystemWrapper&) = delete;
  FileSystemWrapper& operator=(const FileSystemWrapper&) = delete;
  FileSystem& base() { return base_; }

  Result<Handle> Open(const std::string& path, const OpenOptions& options) override;
  Result<Handle> OpenAt(const Handle& directory, const std::string& name,
                        const OpenOptions& options) override;
  Result<std::size_t> Read(const Handle& file, char* buffer, std::size_t capacity) override;
  Status Write(const Handle& file, std::string_view data) override;
  Status Sync(const Handle& file) override;
  Status Close(Handle& file) override;
  Result<Handle> Duplicate(const Handle& file) override;
  Result<FileInfo> Info(const Handle& file) override;
  Result<FileInfo> Stat(const std::string& path, Links links) override;
  Result<FileInfo> StatAt(const Handle& directory, const std::string& name, Links links) override;
  Status SetPermissions(const Handle& file, unsigned permissions) override;
  Status CheckAccess(const std::string& path, Access access) override;
  Result<bool> Lock(const Handle& file, LockWait wait) override;
  Status MakeDirectory(const std::string& path, unsigned permissions) override;
  Status MakeDirectoryAt(const Handle& directory, const std::string& name,
                         unsigned permissions) override;
  Result<std::vector<std::string>> List(const std::string& directory) override;
  Result<std::vector<std::string>> ListAt(const Handle& directory) override;
  Status Rename(const std::string& from, const std::string& to, RenameMode mode) override;
  Status RenameAt(const Handle& from_directory, const std::string& from, const Handle& to_directory,
                  const std::string& to, RenameMode mode) override;
  Status Link(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& path) override;
  Status RemoveDirectory(const std::string& path) override;
  Status RemoveAt(const Handle& directory, const std::string& name, bool is_directory) override;
  Result<TemporaryFile> CreateTemporary(const std::string& directory,
                                        std::string_view prefix) override;
  Result<std::string> RealPath(const std::string& path) override;
  Result<std::string> CurrentDirectory() override;

 private:
  FileSystem& base_;
};

// For tests: makes `files` the process-wide file system until it goes, then
// restores the one before. `files` must outlive it; scopes nest.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& files);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace oxtel::util::os
