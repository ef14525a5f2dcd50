// Errors on Windows. Two kinds of numbers reach this file: the C runtime's
// errno values (its streams, and ErrorOfKind) and the Windows API's error
// codes (GetLastError, and libcurl's operating-system error, a Winsock
// code). Both get the texts that the same failures have on other systems,
// so that a message reads the same wherever the program runs.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "util/os/error_win32.h"
#include "util/os/ntdll_win32.h"
#include "util/os/text_win32.h"

namespace oxtel::util::os {
namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct Meaning {
  int number;
  ErrorKind kind;
  const char* text;
};

// The errno values the program meets, with the texts the GNU C library
// gives them.
constexpr Meaning kNumbers[] = {
    {ENOENT, ErrorKind::kNotFound, "no such file or directory"},
    {EEXIST, ErrorKind::kExists, "file exists"},
    {ENOTEMPTY, ErrorKind::kExists, "directory not empty"},
    {EACCES, ErrorKind::kPermission, "permission denied"},
    {EPERM, ErrorKind::kPermission, "operation not permitted"},
    {ENOTDIR, ErrorKind::kNotADirectory, "not a directory"},
    {EISDIR, ErrorKind::kIsADirectory, "is a directory"},
    {ENOSPC, ErrorKind::kNoSpace, "no space left on device"},
    {EINTR, ErrorKind::kInterrupted, "interrupted system call"},
    {ELOOP, ErrorKind::kCrossesLink, "too many levels of symbolic links"},
    {EIO, ErrorKind::kOther, "input/output error"},
    {EFBIG, ErrorKind::kOther, "file too large"},
    {EPIPE, ErrorKind::kOther, "broken pipe"},
    {EAGAIN, ErrorKind::kOther, "resource temporarily unavailable"},
    {EBADF, ErrorKind::kOther, "bad file descriptor"},
    {EINVAL, ErrorKind::kOther, "invalid argument"},
    {ENAMETOOLONG, ErrorKind::kOther, "file name too long"},
    {ENOTSUP, ErrorKind::kOther, "operation not supported"},
    {ECONNREFUSED, ErrorKind::kOther, "connection refused"},
    {ENOTTY, ErrorKind::kOther, "inappropriate ioctl for device"},
};

// Codes that the MinGW headers lack.
constexpr unsigned long kErrorStoppedOnSymlink = 681;
constexpr unsigned long kErrorDiskQuotaExceeded = 1295;

// The Windows codes that mean what an errno value means.
constexpr struct {
  unsigned long code;
  int number;
} kCodes[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_MOD_NOT_FOUND, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_WRITE_PROTECT, EACCES},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {kErrorDiskQuotaExceeded, ENOSPC},
    {ERROR_OPERATION_ABORTED, EINTR},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {kErrorStoppedOnSymlink, ELOOP},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOTSUP},
    {WSAECONNREFUSED, ECONNREFUSED},
};

constexpr unsigned long kNtStatusFileIsADirectory = 0xC00000BAUL;
constexpr unsigned long kNtStatusNotADirectory = 0xC0000103UL;

const Meaning* MeaningOf(int number) {
  for (const Meaning& meaning : kNumbers) {
    if (meaning.number == number) return &meaning;
  }
  return nullptr;
}

// The system's message for `code`, without its closing full stop.
std::string SystemMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = length > 0 ? Utf8(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "unknown error " + std::to_string(code);
  return LowerAscii(std::move(text));
}

int NumberOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return ENOENT;
    case ErrorKind::kExists:
      return EEXIST;
    case ErrorKind::kPermission:
      return EACCES;
    case ErrorKind::kNotADirectory:
      return ENOTDIR;
    case ErrorKind::kIsADirectory:
      return EISDIR;
    case ErrorKind::kNoSpace:
      return ENOSPC;
    case ErrorKind::kInterrupted:
      return EINTR;
    case ErrorKind::kCrossesLink:
      return ELOOP;
    case ErrorKind::kOther:
      break;
  }
  return EIO;
}

}  // namespace

// Numbers from 10000 up are Winsock's (libcurl's socket errors); below
// that, the C runtime's errno values.
Error ErrorFromNumber(int number) {
  if (number >= WSABASEERR) return ErrorFromSystemCode(static_cast<unsigned long>(number));
  if (const Meaning* meaning = MeaningOf(number)) {
    return Error{meaning->kind, meaning->text, number};
  }
  const char* text = std::strerror(number);
  std::string lowered = LowerAscii(text != nullptr ? text : "");
  if (lowered.empty() || lowered == "unknown error") {
    lowered = "unknown error " + std::to_string(number);
  }
  return Error{ErrorKind::kOther, std::move(lowered), number};
}

Error ErrorOfKind(ErrorKind kind) { return ErrorFromNumber(NumberOf(kind)); }

Error ErrorFromSystemCode(unsigned long code) {
  for (const auto& known : kCodes) {
    if (known.code != code) continue;
    const Meaning* meaning = MeaningOf(known.number);
    return Error{meaning->kind, meaning->text, static_cast<int>(code)};
  }
  return Error{ErrorKind::kOther, SystemMessage(code), static_cast<int>(code)};
}

Error ErrorFromNtStatus(long status) {
  // Both become ERROR_ACCESS_DENIED or ERROR_DIRECTORY as Windows codes,
  // which say less than the status.
  const auto value = static_cast<unsigned long>(status);
  if (value == kNtStatusFileIsADirectory) return ErrorOfKind(ErrorKind::kIsADirectory);
  if (value == kNtStatusNotADirectory) return ErrorOfKind(ErrorKind::kNotADirectory);
  const auto to_code = Ntdll().status_to_dos_error;
  if (to_code == nullptr) return ErrorOfKind(ErrorKind::kOther);
  return ErrorFromSystemCode(to_code(status));
}

std::unexpected<Error> LastError() { return Fail(ErrorFromSystemCode(::GetLastError())); }

}  // namespace oxtel::util::os
