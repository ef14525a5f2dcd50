// Paths of an extraction as "/"-separated text: an entry's name made
// relative to the destination, paths joined below a directory for messages,
// and the name of the earlier extraction of an archive.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace oxtel::plugin::archive {

// An entry name made relative to the destination: backslashes count as
// separators (archives made on Windows use them), "." and empty parts are
// dropped and ".." resolved against the part before it. None when the name
// starts at the root or climbs above its start. No parts is the destination
// itself.
std::optional<std::vector<std::string>> EntryRelativeParts(std::string name);

// `relative` below `base` as the user reads it: `base` alone for an empty
// `relative`, `relative` alone for a `base` of ".".
std::string JoinBelow(const std::string& base, const std::string& relative);

// The name of the earlier extraction of `zipFilename` in `destination`: the
// archive's file name without a trailing ".zip". None when that leaves no
// name of a file ("", ".", ".."), or when the name in the destination is the
// archive itself or a directory holding it (relative paths taken from the
// current directory).
std::optional<std::string> EarlierExtraction(const std::string& zipFilename,
                                             const std::string& destination);

}  // namespace oxtel::plugin::archive
