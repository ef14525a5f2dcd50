// UTF-8 and UTF-16 on Windows, through the system's own conversions.
#include <windows.h>

#include "util/os/text_win32.h"

namespace oxtel::util::os {

std::wstring Wide(std::string_view text) {
  // Both system calls reject a length of zero, so an empty text has to return before them.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Without an output buffer the call only counts. As the size is passed explicitly, no
  // terminating null is counted, and the second call fills the string exactly.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::wstring WidePath(std::string_view path) {
  std::wstring wide = Wide(path);
  // MAX_PATH less room for a file name that a directory's path takes.
  constexpr std::size_t kClassicLimit = 248;
  if (wide.size() < kClassicLimit || wide.starts_with(L"\\\\?\\")) return wide;
  // This first length includes the terminating null, while the second call returns the length
  // without it. A `used` that reaches `length` therefore means that the buffer was too small, and
  // the path goes back unprefixed.
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return wide;
  std::wstring full(length, L'\0');
  const DWORD used = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (used == 0 || used >= length) return wide;
  full.resize(used);
  if (full.starts_with(L"\\\\.\\")) return full;  // a device
  // A device path also begins with two backslashes, so it must be sorted out first. Here
  // \\server\share\f becomes \\?\UNC\server\share\f.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace oxtel::util::os
