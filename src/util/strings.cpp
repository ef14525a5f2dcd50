/*
 * Scans bytes directly where ASCII is enough and decodes characters where it is not. SafeText and
 * Quote take one DecodeRune result at a time and advance by its size, which is at least 1 even for
 * invalid bytes, so their loops end. Nothing is shared between calls. Text results are new
 * strings, except that TrimSpace returns a view into the caller's storage, which must outlive it.
 */
#include "util/strings.h"

#include <algorithm>
#include <charconv>

#include "util/case_folding.h"
#include "util/utf8.h"

namespace oxtel::util {
namespace {

// Independent of the locale. Bytes from 0x80 up pass through, so UTF-8 sequences stay intact.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // ASCII folding keeps the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  const auto ascii = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // Full folding can change the length ("ß" folds to "ss"), so the size check in EqualFoldAscii is
  // valid only when both texts are pure ASCII.
  if (ascii(a) && ascii(b)) return EqualFoldAscii(a, b);
  return FoldCase(a) == FoldCase(b);
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  // An empty separator would match at `start` without moving it, and the loop below would not end.
  if (separator.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // The tail is added even when empty: "a,,b," split at "," gives "a", "", "b" and "", and an
      // empty text gives one empty part.
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ReplaceFirst(std::string_view text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  // An empty `from` would be found at position 0 and insert `to` in front; the text is returned
  // unchanged instead.
  if (at == std::string_view::npos || from.empty()) return std::string(text);
  std::string out(text.substr(0, at));
  out += to;
  out += text.substr(at + from.size());
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out += text.substr(start, at - start);
    out += to;
    // The search goes on in the source behind the match, so inserted text is not searched again:
    // replacing "aa" by "a" in "aaa" gives "aa".
    start = at + from.size();
  }
  out += text.substr(start);
  return out;
}

std::string SafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    const bool control =
        (r.rune < 0x20 && r.rune != '\n' && r.rune != '\t') || (r.rune >= 0x7F && r.rune <= 0x9F);
    // A literal U+FFFD also comes this way and is written back as itself. An invalid byte has size
    // 1, so each one gets its own replacement.
    if (control || r.rune == kRuneError) {
      AppendRune(out, kRuneError);
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    const unsigned char first = static_cast<unsigned char>(text.front());
    // Size 1 tells an undecodable byte from a literal U+FFFD, which takes three bytes and is kept
    // by the last branch.
    if (r.rune == kRuneError && r.size == 1 && first >= 0x80) {
      out += "\\x";
      out += kHex[first >> 4];
      out += kHex[first & 0xF];
    } else if (r.rune == '"' || r.rune == '\\') {
      out += '\\';
      out += static_cast<char>(r.rune);
    } else if (r.rune < 0x20 || r.rune == 0x7F) {
      switch (r.rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          out += "\\x";
          out += kHex[r.rune >> 4];
          out += kHex[r.rune & 0xF];
      }
    } else if (r.rune >= 0x80 && r.rune < 0xA0) {
      out += "\\u00";
      out += kHex[r.rune >> 4];
      out += kHex[r.rune & 0xF];
    } else {
      out += text.substr(0, r.size);
    }
    text.remove_prefix(r.size);
  }
  out += '"';
  return out;
}

bool ParseInt64(std::string_view text, long long& value) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars accepts "-" but not "+", so the plus is removed by hand; without this check "+-5"
    // would be read as -5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return false;
  }
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both conditions matter: overflow sets the error, while "12x" parses without one but stops
  // early. In that second case `value` already holds 12, so it means nothing when the result is
  // false.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace oxtel::util
