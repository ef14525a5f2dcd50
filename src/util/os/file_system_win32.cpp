// The file system on Windows. Paths are UTF-8 in the interface and UTF-16
// here; "/" and "\" both separate steps, and drive letters and UNC names
// are the system's to resolve. Operations relative to a directory Handle
// open each step of the name relative to the handle of the step before
// (NtCreateFile's root directory) and never go through a junction, a
// symbolic link or another name-surrogate reparse point, which a step meets
// as kCrossesLink.
//
// Windows has no permission bits: a file's are reported as 0644 (0444 when
// it is read-only), a directory's as 0755, and the bits given to an
// operation are not applied, as the access control lists that the files
// inherit from their directory decide who may use them.
#include "util/os/file_system.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "util/os/error_win32.h"
#include "util/os/file_system_nt_win32.h"
#include "util/os/file_system_win32.h"
#include "util/os/handle_access_win32.h"
#include "util/os/ntdll_win32.h"
#include "util/os/text_win32.h"

// <windows.h> names RemoveDirectoryW so; the interface means its own.
#undef RemoveDirectory

namespace oxtel::util::os {

namespace {

// The handles that hold the locks of directories (LockDirectory), by the
// descriptor of the Handle that took each, closed with it.
class DirectoryLockTable {
 public:
  void Hold(int descriptor, HANDLE lock) {
    std::lock_guard guard(mutex_);
    auto [at, added] = locks_.emplace(descriptor, lock);
    if (!added) ::CloseHandle(lock);  // held already
    any_.store(true, std::memory_order_release);
  }
  void Drop(int descriptor) {
    if (!any_.load(std::memory_order_acquire)) return;
    std::lock_guard guard(mutex_);
    if (const auto at = locks_.find(descriptor); at != locks_.end()) {
      ::CloseHandle(at->second);
      locks_.erase(at);
    }
  }

 private:
  std::atomic<bool> any_{false};
  std::mutex mutex_;
  std::map<int, HANDLE> locks_;
};

DirectoryLockTable& DirectoryLocks() {
  static DirectoryLockTable table;
  return table;
}

}  // namespace

void Handle::Reset(int value) {
  if (value_ >= 0) {
    DirectoryLocks().Drop(value_);
    ::_close(value_);
  }
  value_ = value;
}

namespace {

using namespace nt;

// ---- The file system ---------------------------------------------------------

class WindowsFileSystem final : public FileSystem {
 public:
  constexpr WindowsFileSystem() = default;

  Result<Handle> Open(const std::string& path, const OpenOptions& options) override {
    DWORD disposition = OPEN_EXISTING;
    switch (DispositionOf(options)) {
      case FILE_CREATE:
        disposition = CREATE_NEW;
        break;
      case FILE_OVERWRITE_IF:
        disposition = CREATE_ALWAYS;
        break;
      case FILE_OPEN_IF:
        disposition = OPEN_ALWAYS;
        break;
      case FILE_OVERWRITE:
        disposition = TRUNCATE_EXISTING;
        break;
      default:
        break;
    }
    const DWORD flags = (options.follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) |
                        (options.sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
    auto opened = OpenPath(path, AccessOf(options), disposition, flags);
    if (!opened) {
      if (opened.error().kind == ErrorKind::kPermission && options.access != Access::kRead) {
        if (auto info = Stat(path, Links::kFollow); info && info->type == FileType::kDirectory) {
          return Fail(ErrorOfKind(ErrorKind::kIsADirectory));
        }
      }
      return Fail(opened.error());
    }
    if (auto checked = Checked(opened->get(), options); !checked) return Fail(checked.error());
    return Wrap(std::move(*opened));
  }

  Result<Handle> OpenAt(const Handle& directory, const std::string& name,
                        const OpenOptions& options) override {
    auto parent = ParentOf(Native(directory), name);
    if (!parent) return Fail(parent.error());
    NtOpen open{.access = AccessOf(options), .disposition = DispositionOf(options)};
    if (options.directory) {
      open.options |= FILE_DIRECTORY_FILE;
    } else if (options.access != Access::kRead) {
      open.options |= FILE_NON_DIRECTORY_FILE;
    }
    if (options.sequential) open.options |= FILE_SEQUENTIAL_ONLY;
    auto opened = OpenLast(*parent, open, options.follow_link);
    if (!opened) return Fail(opened.error());
    return Wrap(std::move(*opened));
  }

  Result<std::size_t> Read(const Handle& file, char* buffer, std::size_t capacity) override {
    DWORD got = 0;
    const auto most = static_cast<DWORD>(std::min<std::size_t>(capacity, 1U << 30));
    if (!::ReadFile(Native(file), buffer, most, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
      // A directory opened for reading has no content to read.
      if (auto attributes = AttributesOf(Native(file)); attributes && attributes->directory()) {
        return Fail(ErrorOfKind(ErrorKind::kIsADirectory));
      }
      return Fail(ErrorFromSystemCode(code));
    }
    return got;
  }

  Status Write(const Handle& file, std::string_view data) override {
    while (!data.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
      if (!::WriteFile(Native(file), data.data(), chunk, &written, nullptr)) return LastError();
      data.remove_prefix(written);
    }
    return {};
  }

  // A directory's entries are the file system's journal's to keep: there
  // is nothing to flush through its handle.
  Status Sync(const Handle& file) override {
    const HANDLE handle = Native(file);
    if (auto attributes = AttributesOf(handle); attributes && attributes->directory()) return {};
    if (::FlushFileBuffers(handle)) return {};
    const DWORD code = ::GetLastError();
    // Opened for reading only, or no file on a disk: nothing written to flush.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_HANDLE ||
        code == ERROR_INVALID_FUNCTION) {
      return {};
    }
    return Fail(ErrorFromSystemCode(code));
  }

  Status Close(Handle& file) override {
    const int descriptor = HandleAccess::Release(file);
    DirectoryLocks().Drop(descriptor);
    if (::_close(descriptor) != 0) return Fail(ErrorFromNumber(errno));
    return {};
  }

  Result<Handle> Duplicate(const Handle& file) override {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), Native(file), ::GetCurrentProcess(), &copy, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
      return LastError();
    }
    Handle duplicate = HandleAccess::Make(copy);
    if (!duplicate) return Fail(ErrorFromNumber(EMFILE));
    return duplicate;
  }

  Result<FileInfo> Info(const Handle& file) override { return InfoOf(Native(file)); }

  Result<FileInfo> Stat(const std::string& path, Links links) override {
    auto opened = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                           links == Links::kFollow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    if (!opened) return Fail(opened.error());
    auto info = InfoOf(opened->get());
    // Wine shows a host's symbolic link only in the attributes by name.
    if (info && links == Links::kDoNotFollow && info->type != FileType::kSymbolicLink) {
      const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        info->type = FileType::kSymbolicLink;
      }
    }
    return info;
  }

  Result<FileInfo> StatAt(const Handle& directory, const std::string& name, Links links) override {
    auto parent = ParentOf(Native(directory), name);
    if (!parent) return Fail(parent.error());
    Owned opened;
    const NTSTATUS status = OpenStep(
        parent->handle, parent->last,
        {.options = links == Links::kFollow ? 0u : ULONG{FILE_OPEN_REPARSE_POINT}}, opened);
    if (!NT_SUCCESS(status)) return Fail(ErrorFromNtStatus(status));
    auto info = InfoOf(opened.get());
    if (info && links == Links::kDoNotFollow && info->type != FileType::kSymbolicLink &&
        ListedAsLink(parent->handle, parent->last)) {
      info->type = FileType::kSymbolicLink;
    }
    return info;
  }

  Status SetPermissions(const Handle&, unsigned) override { return {}; }

  Status CheckAccess(const std::string& path, Access access) override {
    auto info = Stat(path, Links::kFollow);
    if (!info) return Fail(info.error());
    DWORD wanted = GENERIC_READ;
    if (access == Access::kReadWrite) wanted |= GENERIC_WRITE;
    if (access == Access::kWrite) {
      wanted = info->type == FileType::kDirectory ? FILE_ADD_FILE | FILE_TRAVERSE : GENERIC_WRITE;
    }
    // Nobody may write to a read-only file, an administrator included.
    if (access != Access::kRead && info->type != FileType::kDirectory &&
        (info->permissions & 0200) == 0) {
      return Fail(ErrorOfKind(ErrorKind::kPermission));
    }
    auto opened = OpenPath(path, wanted, OPEN_EXISTING, 0);
    if (!opened) return Fail(opened.error());
    return {};
  }

  Result<bool> Lock(const Handle& file, LockWait wait) override {
    if (auto attributes = AttributesOf(Native(file)); attributes && attributes->directory()) {
      return LockDirectory(file, wait);
    }
    OVERLAPPED place{};
    place.Offset = kLockOffsetLow;
    place.OffsetHigh = kLockOffsetHigh;
    const DWORD flags =
        LOCKFILE_EXCLUSIVE_LOCK | (wait == LockWait::kTry ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    if (::LockFileEx(Native(file), flags, 0, 1, 0, &place)) return true;
    const DWORD code = ::GetLastError();
    if (wait == LockWait::kTry && (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)) {
      return false;
    }
    return Fail(ErrorFromSystemCode(code));
  }

  Status MakeDirectory(const std::string& path, unsigned) override {
    if (!::CreateDirectoryW(WidePath(path).c_str(), nullptr)) return LastError();
    return {};
  }

  Status MakeDirectoryAt(const Handle& directory, const std::string& name, unsigned) override {
    auto parent = ParentOf(Native(directory), name);
    if (!parent) return Fail(parent.error());
    Owned made;
    const NTSTATUS status = OpenStep(
        parent->handle, parent->last,
        {.access = FILE_LIST_DIRECTORY, .disposition = FILE_CREATE, .options = FILE_DIRECTORY_FILE},
        made);
    if (!NT_SUCCESS(status)) return Fail(ErrorFromNtStatus(status));
    return {};
  }

  Result<std::vector<std::string>> List(const std::string& directory) override {
    auto opened = Open(directory, {.directory = true});
    if (!opened) return Fail(opened.error());
    return ListAt(*opened);
  }

  Result<std::vector<std::string>> ListAt(const Handle& directory) override {
    const auto buffer = std::make_unique<RemovalSpace>();
    auto entries = EntriesOf(Native(directory), buffer->listing.data(), buffer->listing.size());
    if (!entries) return Fail(entries.error());
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const Entry& entry : *entries) names.push_back(Utf8(entry.name));
    return names;
  }

  Status Rename(const std::string& from, const std::string& to, RenameMode mode) override {
    if (mode == RenameMode::kExchange) return Fail(ErrorFromNumber(ENOTSUP));
    const bool replace = mode == RenameMode::kReplace;
    auto moving = OpenPath(from, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT);
    if (!moving) return Fail(moving.error());
    if (auto renamed = Renamed(moving->get(), nullptr, NtPath(to), replace, true)) {
      if (*renamed) ::FlushFileBuffers(moving->get());
      return Explained(std::move(*renamed), from, to);
    }
    *moving = Owned();
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
    if (!::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), flags)) {
      return Explained(LastError(), from, to);
    }
    return {};
  }

  // Windows has no exchange of two names in one step: kExchange fails with
  // "operation not supported", as it does on POSIX systems without it.
  Status RenameAt(const Handle& from_directory, const std::string& from, const Handle& to_directory,
                  const std::string& to, RenameMode mode) override {
    if (mode == RenameMode::kExchange) return Fail(ErrorFromNumber(ENOTSUP));
    auto source = ParentOf(Native(from_directory), from);
    if (!source) return Fail(source.error());
    auto target = ParentOf(Native(to_directory), to);
    if (!target) return Fail(target.error());
    Owned moving;
    const NTSTATUS status = OpenStep(
        source->handle, source->last,
        {.access = DELETE | FILE_READ_ATTRIBUTES, .options = FILE_OPEN_REPARSE_POINT}, moving);
    if (!NT_SUCCESS(status)) return Fail(ErrorFromNtStatus(status));
    const bool replace = mode == RenameMode::kReplace;
    if (auto renamed = Renamed(moving.get(), target->handle, target->last, replace, true)) {
      return *renamed;
    }
    return *Renamed(moving.get(), target->handle, target->last, replace, false);
  }

  Status Link(const std::string& from, const std::string& to) override {
    if (!::CreateHardLinkW(WidePath(to).c_str(), WidePath(from).c_str(), nullptr)) {
      return LastError();
    }
    return {};
  }

  Status Remove(const std::string& path) override { return RemovePath(path, false); }

  Status RemoveDirectory(const std::string& path) override { return RemovePath(path, true); }

  Status RemoveAt(const Handle& directory, const std::string& name, bool is_directory) override {
    auto parent = ParentOf(Native(directory), name);
    if (!parent) return Fail(parent.error());
    Owned opened;
    const NTSTATUS status =
        OpenStep(parent->handle, parent->last,
                 {.access = kRemovalAccess, .options = FILE_OPEN_REPARSE_POINT}, opened);
    if (!NT_SUCCESS(status)) return Fail(ErrorFromNtStatus(status));
    return RemoveChecked(opened.get(), is_directory);
  }

  Result<TemporaryFile> CreateTemporary(const std::string& directory,
                                        std::string_view prefix) override {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    Error last = ErrorOfKind(ErrorKind::kExists);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = directory;
      path += '/';
      path += prefix;
      for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
      auto created = OpenPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0);
      if (created) {
        Handle handle = Wrap(std::move(*created));
        if (!handle) return Fail(ErrorFromNumber(EMFILE));
        return TemporaryFile{std::move(handle), std::move(path)};
      }
      last = created.error();
      if (last.kind != ErrorKind::kExists) break;
    }
    return Fail(std::move(last));
  }

  Result<std::string> RealPath(const std::string& path) override {
    auto opened = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
    if (!opened) return Fail(opened.error());
    std::wstring resolved(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetFinalPathNameByHandleW(opened->get(), resolved.data(),
                                                       static_cast<DWORD>(resolved.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) return LastError();
      if (length < resolved.size()) {
        resolved.resize(length);
        break;
      }
      resolved.resize(length + 1);
    }
    if (resolved.starts_with(L"\\\\?\\UNC\\")) {
      resolved = L"\\\\" + resolved.substr(8);
    } else if (resolved.starts_with(L"\\\\?\\")) {
      resolved = resolved.substr(4);
    }
    return Utf8(resolved);
  }

  Result<std::string> CurrentDirectory() override {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return LastError();
    std::wstring buffer(length, L'\0');
    const DWORD used = ::GetCurrentDirectoryW(length, buffer.data());
    if (used == 0 || used >= length) return LastError();
    buffer.resize(used);
    return Utf8(buffer);
  }

 private:
  // What Open checks once the file is open: the kind it must be, and no
  // link at the end where none may be followed.
  static Status Checked(HANDLE handle, const OpenOptions& options) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      if (options.directory) return Fail(ErrorOfKind(ErrorKind::kNotADirectory));
      return {};
    }
    auto attributes = AttributesOf(handle);
    if (!attributes) return Fail(attributes.error());
    if (!options.follow_link && attributes->link()) {
      return Fail(ErrorOfKind(ErrorKind::kCrossesLink));
    }
    if (options.directory && !attributes->directory()) {
      return Fail(ErrorOfKind(ErrorKind::kNotADirectory));
    }
    if (!options.directory && attributes->directory() && options.access != Access::kRead) {
      return Fail(ErrorOfKind(ErrorKind::kIsADirectory));
    }
    return {};
  }

  // Windows locks no byte of a directory. Its lock is a second handle on it
  // that wants to write to it and lets nobody else do so: a second lock
  // meets a sharing violation, while opens that read it, and the making,
  // renaming and removal of what it holds, go on. Held until `directory`'s
  // own handle closes (not its duplicates').
  static Result<bool> LockDirectory(const Handle& directory, LockWait wait) {
    for (;;) {
      const HANDLE lock =
          ::ReOpenFile(Native(directory), FILE_WRITE_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
      if (lock != INVALID_HANDLE_VALUE) {
        DirectoryLocks().Hold(HandleAccess::Descriptor(directory), lock);
        return true;
      }
      const DWORD code = ::GetLastError();
      if (code != ERROR_SHARING_VIOLATION) return Fail(ErrorFromSystemCode(code));
      if (wait == LockWait::kTry) return false;
      ::Sleep(10);
    }
  }

  // Windows refuses to put a file in a directory's place as "access
  // denied"; other systems say that a directory is in the way.
  Status Explained(Status renamed, const std::string& from, const std::string& to) {
    if (renamed || renamed.error().kind != ErrorKind::kPermission) return renamed;
    const auto source = Stat(from, Links::kDoNotFollow);
    const auto target = Stat(to, Links::kDoNotFollow);
    if (source && target && source->type != FileType::kDirectory &&
        target->type == FileType::kDirectory) {
      return Fail(ErrorOfKind(ErrorKind::kIsADirectory));
    }
    return renamed;
  }

  static Status RemovePath(const std::string& path, bool is_directory) {
    auto opened = OpenPath(path, kRemovalAccess, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!opened) return Fail(opened.error());
    return RemoveChecked(opened->get(), is_directory);
  }
};

}  // namespace

FileSystem& PlatformFiles() {
  // Made at the first call, not at start-up; it holds nothing, so nothing
  // is allocated.
  static WindowsFileSystem files;
  return files;
}

void RemoveTreeIn(HANDLE parent, std::wstring_view name, RemovalSpace& space) {
  const NtOpen open{.access = kRemovalAccess | FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                    .options = FILE_OPEN_REPARSE_POINT};
  Owned top;
  if (!NT_SUCCESS(OpenStep(parent, name, open, top))) return;
  auto attributes = AttributesOf(top.get());
  if (!attributes) return;
  if (!attributes->directory() || attributes->link()) {
    (void)DeleteByHandle(top.get());
    return;
  }
  // The handle holds what the link names (Wine), which must stay; so does
  // the link, which no handle there can remove.
  if (ListedAsLink(parent, name)) return;
  // Each level: its directory, its entries as listed when it was entered,
  // and the next to remove.
  struct Level {
    Owned directory;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  const auto enter = [&](Owned directory) {
    auto entries = EntriesOf(directory.get(), space.listing.data(), space.listing.size());
    levels.push_back({std::move(directory), entries ? std::move(*entries) : std::vector<Entry>{}});
  };
  enter(std::move(top));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      (void)DeleteByHandle(level.directory.get());
      levels.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    Owned child;
    if (!NT_SUCCESS(OpenStep(level.directory.get(), entry.name, open, child))) continue;
    const auto found = AttributesOf(child.get());
    if (!found) continue;
    // The listing tells a link where the handle does not (Wine).
    const bool listed_link = (entry.attributes.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                             (entry.attributes.tag == 0 || entry.attributes.link());
    if (found->directory() && !found->link() && !listed_link) {
      if (levels.size() < kMaxRemovalDepth) enter(std::move(child));
      continue;
    }
    if (listed_link && !found->link()) continue;
    (void)DeleteByHandle(child.get());
  }
}

void RemoveFileNow(std::wstring_view path) {
  const HANDLE handle =
      ::CreateFileW(std::wstring(path).c_str(), kRemovalAccess, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  (void)RemoveChecked(handle, false);
  ::CloseHandle(handle);
}

}  // namespace oxtel::util::os
