// The names an extraction refuses because the system could not keep them
// apart or at all (util/os/file_names.h), judged from the names alone so
// that an archive is refused before anything on disk changes; the rules of
// every system are here, whichever system the program runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugin/archive/failures.h"
#include "util/os/file_names.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// Why one part of a path cannot name a file of its own.
enum class NameFault {
  kAllowed,
  kForbiddenCharacter,  // <>:"|?* or 1 to 31 (or "/", "\")
  kDevice,              // CON, NUL, COM1, LPT2 ..., with any extension
  kTrailingDotOrSpace,  // dropped by the system: "a." and "a" are one file
};

// What keeps `part` (one part of a path, no separators) from naming a file
// of its own under `rules`: with `windows_names`, a forbidden character, a
// device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT followed by
// 0 to 9, "¹", "²" or "³"; in any case, before any extension and trailing
// spaces: "con.txt", "Aux.tar.gz", "NUL .txt"), or a last character that is
// a dot or a space; kAllowed otherwise.
NameFault PartFault(std::string_view part, const util::os::NameRules& rules);

// Whether the entry name `name` starts at a drive ("C:x", "c:\x", "C:/x"),
// under `windows_names`: not a name below the destination.
bool StartsAtDrive(std::string_view name, const util::os::NameRules& rules);

// The key under which `name` names a file under `rules`: two names are one
// file when their keys are equal. The name itself where case counts; with
// `case_insensitive`, each character folded one for one as the Windows
// file systems compare names (so "ß" and "ss" stay two names, "ı" is "i"),
// invalid UTF-8 bytes kept apart from each other and from every character.
std::u32string NameKey(std::string_view name, const util::os::NameRules& rules);

// Whether the "/"-separated `path` is the top-level name `top` or lies
// below it, `top` matched as NameKey matches names under `rules`.
bool LiesIn(std::string_view path, std::string_view top, const util::os::NameRules& rules);

// The parts of an entry's path (EntryRelativeParts) checked with PartFault:
// the first fault refuses the entry `name` with a message naming the part.
util::Status CheckParts(const std::string& name, const std::vector<std::string>& parts,
                        const util::os::NameRules& rules);

// The children of the nodes of a tree by their NameKey, to find two that
// name one file. Holds and costs nothing where case counts (a tree never
// holds one name twice).
class FoldedSiblings {
 public:
  explicit FoldedSiblings(const util::os::NameRules& rules) : rules_(rules) {}

  // Notes the node `id`, the child `name` of the node `parent`; the node
  // noted before under the same parent and key, if there is one.
  std::optional<std::uint32_t> Add(std::uint32_t parent, std::string_view name, std::uint32_t id);

 private:
  util::os::NameRules rules_;
  std::unordered_map<std::u32string, std::uint32_t> nodes_;  // parent, then the name's key
};

// The refusal of the entry `name`, whose path `path` names the same file as
// `other` on the system: they differ only in case.
Failure SameFileAs(const std::string& name, const std::string& path, const std::string& other);

}  // namespace oxtel::plugin::archive
