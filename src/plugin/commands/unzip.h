// Extraction of a downloaded SDK archive into a directory.
#pragma once

#include <string>

#include "util/result.h"

namespace oxtel::plugin::commands {

// Extracts the zip archive `zipFilename` into the directory `destPath` ("."
// for the current directory; created when missing), entry by entry in the
// order of the archive's central directory.
//
// Every entry is checked before anything on disk changes: its target must lie
// inside `destPath` (backslashes count as separators; absolute names and
// names climbing out with ".." are refused), a file's name must be under 150
// bytes, and its data must be readable. A refused or unreadable archive
// leaves the destination as it was.
//
// Then the previous extraction, `destPath` joined with `zipFilename` without
// its first ".zip", is removed, but only when that path lies strictly inside
// `destPath`, is reached without symbolic links, and does not hold the
// archive; otherwise the entries are written over what is there.
//
// Directories are created with 0755; files are created or truncated with the
// archive's permission bits masked to 0777 (0644 when it records none); a
// symbolic link entry becomes a plain file holding the link's target. Entry
// data is streamed and its CRC checked. A failure while writing stops the
// extraction and leaves what was written.
//
// Prints nothing; the error text is the finished message. The archive itself
// is neither changed nor deleted.
util::Status unzip(const std::string& zipFilename, const std::string& destPath);

}  // namespace oxtel::plugin::commands
