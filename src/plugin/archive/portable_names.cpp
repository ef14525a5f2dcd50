/*
 * Answers two separate questions about names from their text and the given rules, without touching
 * the disk. Whether a part can name a file at all depends on `windows_names`: PartFault decides it
 * and CheckParts turns the first fault into a message. Whether two names are one file depends on
 * `case_insensitive`: NameKey builds a comparable key, on which LiesIn and FoldedSiblings rest.
 */
#include "plugin/archive/portable_names.h"

#include <array>

#include "plugin/i18n/i18n.h"
#include "util/case_folding.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::archive {

using i18n::T;

namespace {

// Above every character: where an invalid byte goes in a key.
constexpr char32_t kInvalidByte = 0x110000;
constexpr char32_t kDotlessI = 0x0131;

// Testing single bytes is enough for UTF-8 text: each byte of a multi-byte character is 128 or
// more, so none can match the ASCII values refused here.
bool forbiddenByte(unsigned char c) {
  static constexpr std::string_view kForbidden = "<>:\"|?*/\\";
  return (c >= 1 && c <= 31) || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// `base` is a device's name: the part before its first dot, trailing spaces
// dropped.
bool deviceName(std::string_view base) {
  while (base.ends_with(' ')) base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kNamed = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kNamed) {
    if (util::EqualFoldAscii(base, device)) return true;
  }
  // Three letters and a number need at least four bytes, which also keeps the substr calls below
  // in range.
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!util::EqualFoldAscii(stem, "COM") && !util::EqualFoldAscii(stem, "LPT")) return false;
  const std::string_view number = base.substr(3);
  // One byte must be an ASCII digit. "COM10" leaves the two bytes "10", which match no superscript
  // below, so it is an ordinary name.
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // Superscript one, two and three.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

NameFault PartFault(std::string_view part, const util::os::NameRules& rules) {
  if (!rules.windows_names || part.empty()) return NameFault::kAllowed;
  for (const char c : part) {
    if (forbiddenByte(static_cast<unsigned char>(c))) return NameFault::kForbiddenCharacter;
  }
  // Tested before the trailing dot or space, so "CON." is reported as a device. For "NUL .txt" the
  // part before the first dot is "NUL ", which deviceName trims to "NUL"; without a dot the whole
  // part is tested.
  if (deviceName(part.substr(0, part.find('.')))) return NameFault::kDevice;
  if (part.ends_with('.') || part.ends_with(' ')) return NameFault::kTrailingDotOrSpace;
  return NameFault::kAllowed;
}

bool StartsAtDrive(std::string_view name, const util::os::NameRules& rules) {
  if (!rules.windows_names || name.size() < 2 || name[1] != ':') return false;
  const char letter = name[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

std::u32string NameKey(std::string_view name, const util::os::NameRules& rules) {
  std::u32string key;
  key.reserve(name.size());
  while (!name.empty()) {
    const util::DecodedRune decoded = util::DecodeRune(name);
    // kRuneError also stands for a real U+FFFD in the name; its own encoding, EF BF BD, tells that
    // character from a byte that failed to decode.
    const bool invalid = decoded.rune == util::kRuneError && !name.starts_with("\xEF\xBF\xBD");
    if (invalid) {
      // Byte 0xFF becomes 0x1100FF, past the last character U+10FFFF, so it equals no decoded
      // character and no other invalid byte.
      key += kInvalidByte + static_cast<unsigned char>(name[0]);
    } else if (!rules.case_insensitive) {
      key += decoded.rune;
    } else {
      // The Windows file systems compare upper cases: "ı" is "I" there too.
      key += decoded.rune == kDotlessI ? U'i' : util::FoldSimple(decoded.rune);
    }
    name.remove_prefix(decoded.size);
  }
  return key;
}

bool LiesIn(std::string_view path, std::string_view top, const util::os::NameRules& rules) {
  // The whole first part is compared, not a prefix: "sdk2/a" does not lie in "sdk". A path without
  // "/" is its own first part.
  const std::string_view first = path.substr(0, path.find('/'));
  return rules.case_insensitive ? NameKey(first, rules) == NameKey(top, rules) : first == top;
}

util::Status CheckParts(const std::string& name, const std::vector<std::string>& parts,
                        const util::os::NameRules& rules) {
  if (!rules.windows_names) return {};
  for (const std::string& part : parts) {
    switch (PartFault(part, rules)) {
      case NameFault::kAllowed:
        continue;
      case NameFault::kForbiddenCharacter:
        return util::Fail(
            T("{{.FILE}} is refused: {{.NAME}} holds a character that file names may not hold on "
              "this system",
              {{"FILE", name}, {"NAME", part}}));
      case NameFault::kDevice:
        return util::Fail(
            T("{{.FILE}} is refused: {{.NAME}} is the name of a device on this system",
              {{"FILE", name}, {"NAME", part}}));
      case NameFault::kTrailingDotOrSpace:
        return util::Fail(
            T("{{.FILE}} is refused: {{.NAME}} ends with a dot or a space, which this system drops "
              "from file names",
              {{"FILE", name}, {"NAME", part}}));
    }
  }
  return {};
}

std::optional<std::uint32_t> FoldedSiblings::Add(std::uint32_t parent, std::string_view name,
                                                 std::uint32_t id) {
  if (!rules_.case_insensitive) return std::nullopt;
  // The parent fills exactly one leading element, so equal names under different parents get
  // different keys: "a" under 1 is {1, 'a'}, under 2 {2, 'a'}.
  std::u32string key(1, static_cast<char32_t>(parent));
  key += NameKey(name, rules_);
  // The first node keeps the key. After "Readme" is added as 5, adding "README" as 9 under the
  // same parent returns 5 and stores nothing.
  const auto [found, fresh] = nodes_.try_emplace(std::move(key), id);
  if (fresh) return std::nullopt;
  return found->second;
}

Failure SameFileAs(const std::string& name, const std::string& path, const std::string& other) {
  return util::Fail(
      T("{{.FILE}} is refused: {{.PATH}} and {{.OTHER}} differ only in case, and this system "
        "takes them as one name",
        {{"FILE", name}, {"PATH", path}, {"OTHER", other}}));
}

}  // namespace oxtel::plugin::archive
