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

// Values the MinGW headers lack.
constexpr ULONG kReparseTagNameSurrogate = 0x20000000;
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103UL);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DUL);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003UL);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BBUL);
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002UL);
constexpr NTSTATUS kStatusInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010UL);
constexpr NTSTATUS kStatusNameTooLong = static_cast<NTSTATUS>(0xC0000106UL);
// The longest name of one file the Windows file systems keep, in UTF-16 units.
constexpr std::size_t kMaxNameUnits = 255;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A byte far beyond any content, so that the lock, which Windows enforces
// against other opens, never stands in the way of reads and writes.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
// 100-nanosecond steps from 1601 to 1970.
constexpr std::int64_t kUnixEpochInFileTime = 116'444'736'000'000'000;

// A Windows handle owned here, closed when it goes.
class Owned {
 public:
  Owned() = default;
  explicit Owned(HANDLE handle) : handle_(handle) {}
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Owned() { Close(); }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) ::CloseHandle(handle_);
  }
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

HANDLE Native(const Handle& handle) { return HandleAccess::Of(handle); }

Handle Wrap(Owned owned) { return HandleAccess::Make(owned.release()); }

struct Attributes {
  DWORD attributes = 0;
  DWORD tag = 0;
  bool directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  // A junction, a symbolic link or another reparse point that names
  // something elsewhere.
  bool link() const {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag & kReparseTagNameSurrogate) != 0;
  }
};

Result<Attributes> AttributesOf(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return LastError();
  }
  return Attributes{info.FileAttributes, info.ReparseTag};
}

Result<FileInfo> InfoOf(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return FileInfo{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return LastError();
  auto attributes = AttributesOf(handle);
  if (!attributes) return Fail(attributes.error());
  FileType type = FileType::kRegular;
  if (attributes->link()) {
    type = FileType::kSymbolicLink;
  } else if (attributes->directory()) {
    type = FileType::kDirectory;
  }
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  const std::int64_t written =
      (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  return FileInfo{
      .type = type,
      .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
      .permissions = type == FileType::kDirectory ? 0755u : (read_only ? 0444u : 0644u),
      .device = info.dwVolumeSerialNumber,
      .inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
      .modified = (written - kUnixEpochInFileTime) * 100,
  };
}

// ---- Names relative to a directory handle -----------------------------------

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, in any case and with any
// extension: the Windows API opens the device instead.
bool IsReservedDeviceName(std::wstring_view name) {
  std::wstring stem(name.substr(0, name.find(L'.')));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

// Whether the Windows API could name `step` again: NT itself takes names
// that it refuses (trailing dots and spaces, device names), and a ":"
// would name a stream of a file instead.
bool IsUsableStep(std::wstring_view step) {
  if (step.empty() || step == L"..") return false;
  if (step.back() == L'.' || step.back() == L' ') return false;
  for (const wchar_t c : step) {
    if (c < 0x20 || c == L':' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' ||
        c == L'*') {
      return false;
    }
  }
  return !IsReservedDeviceName(step);
}

// `name` split into its steps ("." steps dropped), or an error for a step
// that cannot be used.
Result<std::vector<std::wstring>> StepsOf(const std::string& name) {
  std::vector<std::wstring> steps;
  const std::wstring wide = Wide(name);
  std::size_t start = 0;
  while (start <= wide.size()) {
    std::size_t end = wide.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = wide.size();
    const std::wstring_view step(wide.data() + start, end - start);
    if (!step.empty() && step != L".") {
      if (!IsUsableStep(step)) return Fail(ErrorFromSystemCode(ERROR_INVALID_NAME));
      steps.emplace_back(step);
    }
    start = end + 1;
  }
  if (steps.empty()) return Fail(ErrorOfKind(ErrorKind::kNotFound));
  return steps;
}

struct NtOpen {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;
};

// Opens the one step `name` in `directory`; the NTSTATUS on failure. A name
// longer than a file system keeps is too long, as on other systems (NTFS
// itself calls it invalid, and wine not found).
NTSTATUS OpenStep(HANDLE directory, std::wstring_view name, const NtOpen& open, Owned& opened) {
  if (name.size() > kMaxNameUnits) return kStatusNameTooLong;
  const auto create = Ntdll().create_file;
  if (create == nullptr) return kStatusNotSupported;
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object{};
  object.Length = sizeof object;
  object.RootDirectory = directory;
  object.ObjectName = &text;
  object.Attributes = kObjCaseInsensitive;
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      create(&handle, open.access | SYNCHRONIZE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
             kShareAll, open.disposition,
             open.options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  if (NT_SUCCESS(status)) opened = Owned(handle);
  return status;
}

// Whether the entry `name` of `directory` is a reparse point that names a
// place elsewhere, as the directory's listing shows it. The open handle
// tells on Windows itself; Wine opens what a host's symbolic link names
// and shows the link only in listings. Asked through a handle of its own,
// as a listing's first name filters every later listing of its handle.
bool ListedAsLink(HANDLE directory, std::wstring_view name) {
  const auto query = Ntdll().query_directory_file;
  if (query == nullptr) return false;
  const Owned listing(::ReOpenFile(directory, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                   FILE_FLAG_BACKUP_SEMANTICS));
  if (listing.get() == INVALID_HANDLE_VALUE) return false;
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  alignas(8) char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 520 * sizeof(wchar_t)];
  IO_STATUS_BLOCK io{};
  constexpr auto kFileIdBothDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(37);
  if (!NT_SUCCESS(query(listing.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                        kFileIdBothDirectoryInformation, TRUE, &text, TRUE))) {
    return false;
  }
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
  if ((entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // For a reparse point, EaSize holds its tag; Wine gives none.
  return entry->EaSize == 0 || (entry->EaSize & kReparseTagNameSurrogate) != 0;
}

// A directory step never followed: one that is a link fails.
Result<Owned> OpenDirectoryStep(HANDLE directory, std::wstring_view name) {
  Owned opened;
  const NTSTATUS status =
      OpenStep(directory, name,
               {.access = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                .options = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT},
               opened);
  if (!NT_SUCCESS(status)) {
    Error error = ErrorFromNtStatus(status);
    // A link to a file is no directory either; say it is a link.
    if (status == kStatusNotADirectory) {
      Owned step;
      if (NT_SUCCESS(OpenStep(directory, name, {.options = FILE_OPEN_REPARSE_POINT}, step))) {
        if (auto attributes = AttributesOf(step.get()); attributes && attributes->link()) {
          error = ErrorOfKind(ErrorKind::kCrossesLink);
        }
      }
    }
    return Fail(std::move(error));
  }
  auto attributes = AttributesOf(opened.get());
  if (!attributes) return Fail(attributes.error());
  if (attributes->link() || ListedAsLink(directory, name)) {
    return Fail(ErrorOfKind(ErrorKind::kCrossesLink));
  }
  return opened;
}

// The directory that holds the last step of `name`, opened from
// `directory` step by step, and that last step. `parent` is left empty when
// it is `directory` itself.
struct Parent {
  Owned owned;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring last;
};

Result<Parent> ParentOf(HANDLE directory, const std::string& name) {
  auto steps = StepsOf(name);
  if (!steps) return Fail(steps.error());
  Parent parent;
  parent.handle = directory;
  for (std::size_t i = 0; i + 1 < steps->size(); ++i) {
    auto next = OpenDirectoryStep(parent.handle, (*steps)[i]);
    if (!next) return Fail(next.error());
    parent.owned = std::move(*next);
    parent.handle = parent.owned.get();
  }
  parent.last = std::move(steps->back());
  return parent;
}

// Opens the last step with `open`; with `follow_link` false a link there
// fails with kCrossesLink (any other reparse point is opened as what it
// stands for).
Result<Owned> OpenLast(const Parent& parent, NtOpen open, bool follow_link) {
  if (!follow_link) open.options |= FILE_OPEN_REPARSE_POINT;
  Owned opened;
  NTSTATUS status = OpenStep(parent.handle, parent.last, open, opened);
  if (!NT_SUCCESS(status)) {
    if (status == kStatusNotADirectory && !follow_link) {
      Owned step;
      if (NT_SUCCESS(
              OpenStep(parent.handle, parent.last, {.options = FILE_OPEN_REPARSE_POINT}, step))) {
        if (auto attributes = AttributesOf(step.get()); attributes && attributes->link()) {
          return Fail(ErrorOfKind(ErrorKind::kCrossesLink));
        }
      }
    }
    return Fail(ErrorFromNtStatus(status));
  }
  if (follow_link) return opened;
  auto attributes = AttributesOf(opened.get());
  if (!attributes) return Fail(attributes.error());
  if (attributes->link() || ListedAsLink(parent.handle, parent.last)) {
    return Fail(ErrorOfKind(ErrorKind::kCrossesLink));
  }
  if ((attributes->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    open.options &= ~static_cast<ULONG>(FILE_OPEN_REPARSE_POINT);
    status = OpenStep(parent.handle, parent.last, open, opened);
    if (!NT_SUCCESS(status)) return Fail(ErrorFromNtStatus(status));
  }
  return opened;
}

ACCESS_MASK AccessOf(const OpenOptions& options) {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (options.access != Access::kWrite) access |= GENERIC_READ;
  if (options.access != Access::kRead) {
    // Without FILE_WRITE_DATA, every write lands at the end.
    access |= options.append ? FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE;
  }
  return access;
}

ULONG DispositionOf(const OpenOptions& options) {
  const bool truncate = options.truncate && options.access != Access::kRead;
  if (options.create && options.exclusive) return FILE_CREATE;
  if (options.create) return truncate ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
  return truncate ? FILE_OVERWRITE : FILE_OPEN;
}

// ---- Removal ---------------------------------------------------------------

// Marks the open file or directory for removal; its name goes at once where
// the file system has POSIX semantics, else when its last handle closes.
Status DeleteByHandle(HANDLE handle) {
  struct {
    DWORD flags;
  } extended{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &extended, sizeof extended)) {
    return {};
  }
  const DWORD code = ::GetLastError();
  if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
      code != ERROR_INVALID_FUNCTION && code != ERROR_CALL_NOT_IMPLEMENTED) {
    return Fail(ErrorFromSystemCode(code));
  }
  FILE_DISPOSITION_INFO classic{TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic)) {
    return {};
  }
  // A read-only file is removed as on other systems: its directory decides.
  FILE_BASIC_INFO basic{};
  if (::GetLastError() == ERROR_ACCESS_DENIED &&
      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic)) {
      return {};
    }
  }
  return LastError();
}

constexpr ACCESS_MASK kRemovalAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// Removes what `handle` holds after checking that it is of the kind the
// caller removes: a directory's name (`is_directory`) or another one.
Status RemoveChecked(HANDLE handle, bool is_directory) {
  auto attributes = AttributesOf(handle);
  if (!attributes) return Fail(attributes.error());
  const bool directory = attributes->directory() && !attributes->link();
  if (is_directory && !directory) return Fail(ErrorOfKind(ErrorKind::kNotADirectory));
  if (!is_directory && directory) return Fail(ErrorOfKind(ErrorKind::kIsADirectory));
  return DeleteByHandle(handle);
}

Result<Owned> OpenPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  const HANDLE handle = ::CreateFileW(WidePath(path).c_str(), access, kShareAll, nullptr,
                                      disposition, flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  return Owned(handle);
}

// The names in the directory `handle`, from its first entry; with
// `attributes`, each name's attributes and reparse tag too.
struct Entry {
  std::wstring name;
  Attributes attributes;
};

Result<std::vector<Entry>> EntriesOf(HANDLE handle, char* buffer, std::size_t size) {
  std::vector<Entry> entries;
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(handle, kind, buffer, static_cast<DWORD>(size))) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) break;
      return LastError();
    }
    kind = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // For a reparse point, EaSize holds its tag.
        entries.push_back({std::wstring(name), {info->FileAttributes, info->EaSize}});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  return entries;
}

// Renames the open `from` to `to` in `to_directory` (with none, `to` is a
// whole NT path). `posix`: with POSIX semantics, so that a replaced file
// that others hold open goes all the same; unset when the system knows
// only the classic rename.
std::optional<Status> Renamed(HANDLE from, HANDLE to_directory, std::wstring_view to, bool replace,
                              bool posix) {
  const auto set = Ntdll().set_information_file;
  if (set == nullptr) return std::nullopt;
  struct Header {
    ULONG flags;
    HANDLE root;
    ULONG length;
  };
  static_assert(offsetof(FILE_RENAME_INFO, RootDirectory) == offsetof(Header, root));
  static_assert(offsetof(FILE_RENAME_INFO, FileNameLength) == offsetof(Header, length));
  const std::size_t bytes = to.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t);
  auto buffer = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
  auto* header = reinterpret_cast<Header*>(buffer.get());
  header->root = to_directory;
  header->length = static_cast<ULONG>(bytes);
  std::memcpy(reinterpret_cast<char*>(header) + offsetof(FILE_RENAME_INFO, FileName), to.data(),
              bytes);
  IO_STATUS_BLOCK io{};
  NTSTATUS status;
  if (posix) {
    header->flags =
        (replace ? kRenameReplaceIfExists : 0) | kRenamePosixSemantics | kRenameIgnoreReadOnly;
    status = set(from, &io, header, static_cast<ULONG>(size),
                 static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformationEx));
    if (status == kStatusInvalidInfoClass || status == kStatusInvalidParameter ||
        status == kStatusNotSupported || status == kStatusNotImplemented ||
        status == kStatusInvalidDeviceRequest) {
      return std::nullopt;
    }
  } else {
    header->flags = replace ? 1 : 0;  // the BOOLEAN ReplaceIfExists
    status = set(from, &io, header, static_cast<ULONG>(size),
                 static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
  }
  if (!NT_SUCCESS(status)) return Fail(ErrorFromNtStatus(status));
  return Status{};
}

// `path` as a whole NT path ("\??\C:\dir\name"), for a rename's target.
std::wstring NtPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  const DWORD used = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  full.resize(used < length ? used : 0);
  if (full.starts_with(L"\\\\?\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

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
