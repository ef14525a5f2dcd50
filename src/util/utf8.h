// UTF-8 decoding of one character at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace oxtel::util {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // kRuneError for an invalid sequence
  std::size_t size;  // bytes consumed: 1 to 4 (1 for an invalid byte)
};

// Decodes the character at the start of `text` (which must not be empty).
// Overlong forms, surrogates and values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view text);

// Whether `text` is valid UTF-8 throughout (a literal U+FFFD included).
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 encoding of `rune` to `out`.
void AppendRune(std::string& out, char32_t rune);

// The path that the UTF-8 text `text` names. Every path the program holds
// as text is UTF-8; a std::string given to std::filesystem as it is would be
// read in the C runtime's code page on Windows.
std::filesystem::path Utf8Path(std::string_view text);

}  // namespace oxtel::util
