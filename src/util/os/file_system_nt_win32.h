// The NT-level steps the Windows file system is built from: handles owned
// here, attributes and information of a handle, the steps of a name opened
// relative to a directory handle without crossing reparse points, removal
// by handle, directory listings and whole NT paths. Only the Windows files of
// util/os include it.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/os/file_system.h"
#include "util/os/handle_access_win32.h"

// <windows.h> names RemoveDirectoryW so; the interface means its own.
#undef RemoveDirectory

namespace oxtel::util::os::nt {

// Values the MinGW headers lack.
inline constexpr ULONG kReparseTagNameSurrogate = 0x20000000;

inline constexpr ULONG kObjCaseInsensitive = 0x40;

inline constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103UL);

inline constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DUL);

inline constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003UL);

inline constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BBUL);

inline constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002UL);

inline constexpr NTSTATUS kStatusInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010UL);

inline constexpr NTSTATUS kStatusNameTooLong = static_cast<NTSTATUS>(0xC0000106UL);

// The longest name of one file the Windows file systems keep, in UTF-16 units.
inline constexpr std::size_t kMaxNameUnits = 255;

inline constexpr ULONG kFileRenameInformation = 10;

inline constexpr ULONG kFileRenameInformationEx = 65;

inline constexpr ULONG kRenameReplaceIfExists = 0x1;

inline constexpr ULONG kRenamePosixSemantics = 0x2;

inline constexpr ULONG kRenameIgnoreReadOnly = 0x40;

inline constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

inline constexpr DWORD kDispositionDelete = 0x1;

inline constexpr DWORD kDispositionPosixSemantics = 0x2;

inline constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A byte far beyond any content, so that the lock, which Windows enforces
// against other opens, never stands in the way of reads and writes.
inline constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;

inline constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// 100-nanosecond steps from 1601 to 1970.
inline constexpr std::int64_t kUnixEpochInFileTime = 116'444'736'000'000'000;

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

inline HANDLE Native(const Handle& handle) { return HandleAccess::Of(handle); }

inline Handle Wrap(Owned owned) { return HandleAccess::Make(owned.release()); }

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

Result<Attributes> AttributesOf(HANDLE handle);

Result<FileInfo> InfoOf(HANDLE handle);

// ---- Names relative to a directory handle -----------------------------------
// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, in any case and with any
// extension: the Windows API opens the device instead.
bool IsReservedDeviceName(std::wstring_view name);

// Whether the Windows API could name `step` again: NT itself takes names
// that it refuses (trailing dots and spaces, device names), and a ":"
// would name a stream of a file instead.
bool IsUsableStep(std::wstring_view step);

// `name` split into its steps ("." steps dropped), or an error for a step
// that cannot be used.
Result<std::vector<std::wstring>> StepsOf(const std::string& name);

struct NtOpen {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;
};

// Opens the one step `name` in `directory`; the NTSTATUS on failure. A name
// longer than a file system keeps is too long, as on other systems (NTFS
// itself calls it invalid, and wine not found).
NTSTATUS OpenStep(HANDLE directory, std::wstring_view name, const NtOpen& open, Owned& opened);

// Whether the entry `name` of `directory` is a reparse point that names a
// place elsewhere, as the directory's listing shows it. The open handle
// tells on Windows itself; Wine opens what a host's symbolic link names
// and shows the link only in listings. Asked through a handle of its own,
// as a listing's first name filters every later listing of its handle.
bool ListedAsLink(HANDLE directory, std::wstring_view name);

// A directory step never followed: one that is a link fails.
Result<Owned> OpenDirectoryStep(HANDLE directory, std::wstring_view name);

// The directory that holds the last step of `name`, opened from
// `directory` step by step, and that last step. `parent` is left empty when
// it is `directory` itself.
struct Parent {
  Owned owned;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring last;
};

Result<Parent> ParentOf(HANDLE directory, const std::string& name);

// Opens the last step with `open`; with `follow_link` false a link there
// fails with kCrossesLink (any other reparse point is opened as what it
// stands for).
Result<Owned> OpenLast(const Parent& parent, NtOpen open, bool follow_link);

ACCESS_MASK AccessOf(const OpenOptions& options);

ULONG DispositionOf(const OpenOptions& options);

// ---- Removal ---------------------------------------------------------------
// Marks the open file or directory for removal; its name goes at once where
// the file system has POSIX semantics, else when its last handle closes.
Status DeleteByHandle(HANDLE handle);

inline constexpr ACCESS_MASK kRemovalAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// Removes what `handle` holds after checking that it is of the kind the
// caller removes: a directory's name (`is_directory`) or another one.
Status RemoveChecked(HANDLE handle, bool is_directory);

Result<Owned> OpenPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags);

// The names in the directory `handle`, from its first entry; with
// `attributes`, each name's attributes and reparse tag too.
struct Entry {
  std::wstring name;
  Attributes attributes;
};

Result<std::vector<Entry>> EntriesOf(HANDLE handle, char* buffer, std::size_t size);

// Renames the open `from` to `to` in `to_directory` (with none, `to` is a
// whole NT path). `posix`: with POSIX semantics, so that a replaced file
// that others hold open goes all the same; unset when the system knows
// only the classic rename.
std::optional<Status> Renamed(HANDLE from, HANDLE to_directory, std::wstring_view to, bool replace,
                              bool posix);

// `path` as a whole NT path ("\??\C:\dir\name"), for a rename's target.
std::wstring NtPath(const std::string& path);

}  // namespace oxtel::util::os::nt
