// Small text helpers that know nothing of the domain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxtel::util {

// True when `part` occurs anywhere in `text` (case-sensitive).
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
// ASCII lower-casing; other bytes are kept.
std::string ToLowerAscii(std::string_view text);
// True when the two texts are equal without regard to ASCII letter case.
bool EqualFoldAscii(std::string_view a, std::string_view b);
// True when the two texts are equal under full Unicode case folding, over
// all of Unicode ("Straße" equals "STRASSE", "ΣΑΣ" equals "σας").
bool EqualFold(std::string_view a, std::string_view b);
// Removes leading and trailing white space (blank, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view text);
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
// Replaces the first occurrence of `from` in `text` by `to`.
std::string ReplaceFirst(std::string_view text, std::string_view from, std::string_view to);
// Replaces every occurrence of `from` in `text` by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// The text in double quotes with the escapes of a quoted string literal:
// \a \b \f \n \r \t \v \\ \", other control bytes as \xNN, DEL as \x7f,
// invalid UTF-8 bytes as \xNN; printable UTF-8 is kept.
std::string Quote(std::string_view text);
// Text from outside (a server's message, say) made safe to print on a
// terminal: control characters other than line feed and tab, DEL, the C1
// controls U+0080 to U+009F and bytes that are not valid UTF-8 each become
// U+FFFD, so the text cannot move the cursor, retitle or clear the terminal,
// or forge lines with a carriage return. Everything else is kept.
std::string SafeText(std::string_view text);
// True when `text` is a whole decimal integer with an optional leading sign
// that fits in 64 bits; the value is stored in `value`.
bool ParseInt64(std::string_view text, long long& value);

}  // namespace oxtel::util
