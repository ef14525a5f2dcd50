// What the system's file names require beyond a POSIX system's, where a
// name is any bytes but "/" and NUL and names differ by every byte. One
// implementation for the system the program is built for
// (file_names_posix.cpp, file_names_win32.cpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace oxtel::util::os {

// The rules a name must follow to name a file of its own.
struct NameRules {
  // Names that differ only in case name one file.
  bool case_insensitive = false;
  // The names the Windows file systems refuse or change: the characters
  // <>:"|?* and 1 to 31, a name ending with a dot or a space (the dots and
  // spaces are dropped), the device names (CON, PRN, AUX, NUL, COM0 to
  // COM9, LPT0 to LPT9 and the like) with any extension, and a name
  // starting with a drive ("C:x"), which is not relative.
  bool windows_names = false;
};

// The rules of the system the program runs on.
NameRules FileNameRules();

// Whether `c` separates the parts of a path the user gives: "/" on POSIX
// systems, "/" and "\" on Windows.
bool IsPathSeparator(char c);

// The character between the paths of a list that a variable of the
// environment holds (PATH, SSL_CERT_DIR): ":" on POSIX systems, ";" on
// Windows, where ":" follows a drive letter.
char PathListSeparator();

// How many bytes at the start of `path` name its root, which has no parent:
// "/" on POSIX systems (0 for a relative path); on Windows also a drive
// ("C:" or "C:\") and a UNC share ("\\server\share\").
std::size_t PathRootLength(std::string_view path);

}  // namespace oxtel::util::os
