/*
 * Checks which names Windows cannot hold, which ones start at a drive, and when two names mean one
 * file. The checks run under two sets of rules, and under the POSIX set no part is faulty, no name
 * has a drive and only identical names share a key.
 */
#include "plugin/archive/portable_names.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtel::plugin::archive {
namespace {

// Both flags stay at their defaults here, which the tests below rely on to mean that no Windows
// rule applies.
constexpr util::os::NameRules kPosix{};
constexpr util::os::NameRules kWindows{.case_insensitive = true, .windows_names = true};

TEST(PortableNamesTest, PartsWindowsCannotHold) {
  struct Case {
    std::string part;
    NameFault fault;
  };
  // A device is recognized by what precedes the first dot, less trailing spaces and in either
  // case, so "NUL .txt" is one. "prn." also ends in a dot, but the device is the fault reported. A
  // port takes exactly one digit, plain or superscript, so "COM" and "COM10" are allowed.
  const Case cases[] = {
      {"a:stream", NameFault::kForbiddenCharacter},
      {"C:", NameFault::kForbiddenCharacter},
      {"what?", NameFault::kForbiddenCharacter},
      {"<tag>", NameFault::kForbiddenCharacter},
      {"say\"hi\"", NameFault::kForbiddenCharacter},
      {"a|b", NameFault::kForbiddenCharacter},
      {"*.h", NameFault::kForbiddenCharacter},
      {"tab\there", NameFault::kForbiddenCharacter},
      {"\x1b[31m", NameFault::kForbiddenCharacter},
      {"\x1f", NameFault::kForbiddenCharacter},
      {"CON", NameFault::kDevice},
      {"con.txt", NameFault::kDevice},
      {"Aux.tar.gz", NameFault::kDevice},
      {"NUL .txt", NameFault::kDevice},
      {"nul", NameFault::kDevice},
      {"prn.", NameFault::kDevice},
      {"COM1", NameFault::kDevice},
      {"com9.log", NameFault::kDevice},
      {"LPT0", NameFault::kDevice},
      {"lpt\xC2\xB9", NameFault::kDevice},  // superscript one
      {"COM\xC2\xB3.c", NameFault::kDevice},
      {"CONIN$", NameFault::kDevice},
      {"conout$.txt", NameFault::kDevice},
      {"a.", NameFault::kTrailingDotOrSpace},
      {"a ", NameFault::kTrailingDotOrSpace},
      {"...", NameFault::kTrailingDotOrSpace},
      {".. ", NameFault::kTrailingDotOrSpace},  // ".." once Windows drops the space
      {"console.txt", NameFault::kAllowed},
      {"COM10", NameFault::kAllowed},
      {"COM", NameFault::kAllowed},
      {"LPT\xC2\xB4", NameFault::kAllowed},  // an acute accent, no superscript
      {"auxiliary", NameFault::kAllowed},
      {" con", NameFault::kAllowed},
      {".con", NameFault::kAllowed},
      {"con_x.txt", NameFault::kAllowed},
      {".gitignore", NameFault::kAllowed},
      {"Stra\xC3\x9F"
       "e",
       NameFault::kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(PartFault(c.part, kWindows), c.fault);
    EXPECT_EQ(PartFault(c.part, kPosix), NameFault::kAllowed);
  }
}

// A drive is one letter and a colon at the very start, so "pets/C:x" has none.
TEST(PortableNamesTest, DrivesOnlyUnderWindowsNames) {
  for (const char* name : {"C:foo", "c:\\windows\\x", "Z:/x", "a:"}) {
    EXPECT_TRUE(StartsAtDrive(name, kWindows)) << name;
    EXPECT_FALSE(StartsAtDrive(name, kPosix)) << name;
  }
  for (const char* name : {"1:foo", "CC:foo", ":x", "C", "pets/C:x"}) {
    EXPECT_FALSE(StartsAtDrive(name, kWindows)) << name;
  }
}

// Keys are equal exactly when Windows takes the names as one file: one
// character folded for one, as its file systems compare upper cases.
TEST(PortableNamesTest, KeysFoldCaseOneCharacterForOne) {
  struct Case {
    std::string a;
    std::string b;
    // Whether Windows takes both names as the same file.
    bool one;
  };
  // Some literals are split after a hex escape because the next letter is a hex digit too: in
  // "\x9F" "e" the escape would otherwise swallow the "e".
  const Case cases[] = {
      {"Foo.swift", "foo.swift", true},
      {"Sources/A", "sources/a", true},
      {"\xC3\x9C"
       "ber",
       "\xC3\xBC"
       "BER",
       true},                          // Ü, ü
      {"\xCE\xA3", "\xCF\x82", true},  // Σ, final ς
      {"I", "\xC4\xB1", true},         // I, dotless ı: both I upper-cased
      {"\xE2\x84\xAA", "k", true},     // Kelvin sign
      {"Stra\xC3\x9F"
       "e",
       "STRASSE", false},               // ß is no "ss" here
      {"\xC4\xB0", "i", false},         // İ is no i
      {"\xFF", "\xFE", false},          // invalid bytes stay apart
      {"\xFF", "\xEF\xBF\xBD", false},  // ... and from U+FFFD
      {"a", "b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(NameKey(c.a, kWindows) == NameKey(c.b, kWindows), c.one);
    // POSIX keys must not fold anything, so they match only when the names are the same bytes.
    EXPECT_EQ(NameKey(c.a, kPosix) == NameKey(c.b, kPosix), c.a == c.b);
  }
}

}  // namespace
}  // namespace oxtel::plugin::archive
