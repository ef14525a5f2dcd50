// Texts and paths between the program's UTF-8 and the wide characters
// (UTF-16) of the Windows API. Only the Windows files of util/os include it.
#pragma once

#include <string>
#include <string_view>

namespace oxtel::util::os {

// `text` in UTF-16; a byte that is no part of valid UTF-8 becomes U+FFFD.
std::wstring Wide(std::string_view text);

// `text` in UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view text);

// `path` as the Windows API takes it: in UTF-16, and, when it is too long
// for the classic limit of 260 characters, made absolute with the "\\?\"
// prefix that lifts the limit ("/" becomes "\" then, which that form needs).
std::wstring WidePath(std::string_view path);

}  // namespace oxtel::util::os
