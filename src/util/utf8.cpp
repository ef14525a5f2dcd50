/*
 * Converts between UTF-8 bytes and code points and builds filesystem paths from UTF-8 text.
 * DecodeRune does the checking, and IsValidUtf8 walks a text by the sizes it returns.
 */
#include "util/utf8.h"

namespace oxtel::util {

DecodedRune DecodeRune(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {first, 1};
  std::size_t size = 0;
  char32_t rune = 0;
  char32_t minimum = 0;
  // The lead byte gives the length; `minimum` is the smallest code point that needs it. C0 80
  // decodes to 0, below 0x80, and is refused as overlong.
  if ((first & 0xE0) == 0xC0) {
    size = 2, rune = first & 0x1F, minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    size = 3, rune = first & 0x0F, minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    size = 4, rune = first & 0x07, minimum = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // Checked before the loop, which would otherwise read past the end of a cut-off sequence.
  if (text.size() < size) return {kRuneError, 1};
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kRuneError, 1};
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    return {kRuneError, 1};
  }
  return {rune, size};
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    // An error takes one byte; a literal U+FFFD takes three.
    if (decoded.rune == kRuneError && decoded.size == 1) return false;
    text.remove_prefix(decoded.size);
  }
  return true;
}

void AppendRune(std::string& out, char32_t rune) {
  // Without this replacement the output could hold bytes that DecodeRune refuses.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

std::filesystem::path Utf8Path(std::string_view text) {
  // A path built from char8_t text is read as UTF-8 on every platform.
  return std::u8string(text.begin(), text.end());
}

}  // namespace oxtel::util
