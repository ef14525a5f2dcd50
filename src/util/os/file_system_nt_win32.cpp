/*
 * Opens, inspects, lists, renames and deletes Windows files by handle, so that a name can be
 * resolved inside an open directory. ParentOf splits a name with StepsOf and walks it one
 * directory at a time, refusing links; OpenLast then opens the final step in the directory
 * reached. Both go through OpenStep, the one place that calls NtCreateFile. The functions taken
 * from Ntdll() can be null and are tested before use.
 */
#include "util/os/file_system_nt_win32.h"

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

namespace oxtel::util::os::nt {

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
  // The link test comes first because a link to a directory, such as a junction, has the directory
  // attribute as well.
  if (attributes->link()) {
    type = FileType::kSymbolicLink;
  } else if (attributes->directory()) {
    type = FileType::kDirectory;
  }
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // FILETIME counts steps of 100 ns from 1601 in two 32-bit halves. One second after the Unix
  // epoch, the subtraction below leaves 10,000,000 steps, and times 100 that is 1,000,000,000 ns.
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

// The text before the first dot decides, without trailing spaces and in upper case: "nul.txt"
// gives "NUL" and "com1 .log" gives "COM1", both reserved, while "com10" has five characters and
// is not.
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

// Refuses a step that Windows could take for something other than that plain name: a final dot or
// space may be dropped, and a colon starts a stream name. The empty test must come before back(),
// which needs a character.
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

// Empty and "." steps are skipped, so "a//./b" gives "a" and "b". A ".." fails in IsUsableStep, as
// it would lead back out of a directory. On success there is at least one step, which ParentOf
// relies on.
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

// Opens one name inside `directory`, which NtCreateFile takes as the root of the name. `opened` is
// set on success alone; a failure leaves what it held.
NTSTATUS OpenStep(HANDLE directory, std::wstring_view name, const NtOpen& open, Owned& opened) {
  // UNICODE_STRING keeps its length as 16 bits of bytes: 32768 units would be 65536 bytes and wrap
  // to 0.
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

// Asks the parent's listing about `name`, as a second source besides the attributes of the opened
// handle. False can also mean that the query failed, so the answer can reveal a link but not rule
// one out.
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
  // The name serves as a search pattern; one that passed IsUsableStep holds no wildcard and
  // matches only itself. The first TRUE asks for a single entry, the last restarts the scan.
  if (!NT_SUCCESS(query(listing.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                        kFileIdBothDirectoryInformation, TRUE, &text, TRUE))) {
    return false;
  }
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
  if ((entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // For a reparse point, EaSize holds its tag; Wine gives none.
  return entry->EaSize == 0 || (entry->EaSize & kReparseTagNameSurrogate) != 0;
}

// FILE_OPEN_REPARSE_POINT opens a link itself instead of its target, and the link is then refused
// with kCrossesLink. Reading the attributes after the open, from the handle, ties them to the very
// object the walk goes on from.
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

// Opens the steps before the last, each inside the one before: for "a/b/c" it opens "a", then "b"
// in it, and `last` is "c". With a single step nothing is opened and `handle` stays the caller's,
// which must outlive the Parent.
Result<Parent> ParentOf(HANDLE directory, const std::string& name) {
  auto steps = StepsOf(name);
  if (!steps) return Fail(steps.error());
  Parent parent;
  parent.handle = directory;
  for (std::size_t i = 0; i + 1 < steps->size(); ++i) {
    auto next = OpenDirectoryStep(parent.handle, (*steps)[i]);
    if (!next) return Fail(next.error());
    // The next step is already open here, so the old parent is no longer needed; `handle` must
    // then be set again, as it still holds the old value.
    parent.owned = std::move(*next);
    parent.handle = parent.owned.get();
  }
  parent.last = std::move(steps->back());
  return parent;
}

Result<Owned> OpenLast(const Parent& parent, NtOpen open, bool follow_link) {
  if (!follow_link) open.options |= FILE_OPEN_REPARSE_POINT;
  Owned opened;
  NTSTATUS status = OpenStep(parent.handle, parent.last, open, opened);
  if (!NT_SUCCESS(status)) {
    // A request for a directory fails on a link to a file before its attributes can be read, so a
    // second open tells a link from a plain file.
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
  // A reparse point that is no link was opened as the bare point; opening it again without the
  // flag lets the system reach the content behind it.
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

// Truncating needs write access, so it is ignored for kRead. `exclusive` counts only with `create`
// and then wins over `truncate`, as a file just created is empty.
ULONG DispositionOf(const OpenOptions& options) {
  const bool truncate = options.truncate && options.access != Access::kRead;
  if (options.create && options.exclusive) return FILE_CREATE;
  if (options.create) return truncate ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
  return truncate ? FILE_OVERWRITE : FILE_OPEN;
}

// Tries POSIX deletion first, which frees the name once this handle closes even if others are
// open, then the classic one, where the name stays until the last handle closes. `handle` needs
// DELETE access, and the right to write attributes for the read-only case.
Status DeleteByHandle(HANDLE handle) {
  struct {
    DWORD flags;
  } extended{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &extended, sizeof extended)) {
    return {};
  }
  const DWORD code = ::GetLastError();
  // These codes are taken to mean that the extended form is not supported here; with another code
  // the deletion itself failed, and that error is returned.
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
    // Zero attributes mean "leave unchanged" to this call, so a file whose one attribute was
    // read-only needs FILE_ATTRIBUTE_NORMAL to lose it.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic)) {
      return {};
    }
  }
  return LastError();
}

Status RemoveChecked(HANDLE handle, bool is_directory) {
  auto attributes = AttributesOf(handle);
  if (!attributes) return Fail(attributes.error());
  // A link to a directory counts as a non-directory, so it is removed with `is_directory` false,
  // as unlink does.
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

// `buffer` must be aligned for FILE_ID_BOTH_DIR_INFO. The first query restarts the scan, so a
// handle listed before gives the full list again; later ones continue until ERROR_NO_MORE_FILES.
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
      // Zero marks the last entry of this batch, not of the directory; the outer loop then asks
      // for more.
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  return entries;
}

// An empty optional means that this form of rename is unavailable, so the caller can try another;
// a Status is the outcome of the rename itself.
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
  // On 64-bit Windows the name starts at byte 20, so "new.txt" takes 20 + 14 + 2 = 36 bytes, while
  // `length` holds 14, without the final zero unit.
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t);
  // make_unique zeroes the block, which supplies that final zero, and max_align_t aligns it for
  // the HANDLE.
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

std::wstring NtPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  const DWORD used = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  // The first call counts the closing zero and the second does not: 9, then 8 for "C:\a.txt". A
  // second result that is not smaller means the path no longer fitted.
  full.resize(used < length ? used : 0);
  // This prefix must be tested before the plain "\\", which it also starts with.
  if (full.starts_with(L"\\\\?\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

}  // namespace oxtel::util::os::nt
