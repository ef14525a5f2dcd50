// Extraction of a downloaded SDK archive into a directory.
#pragma once

#include <string>

#include "util/result.h"

namespace oxtel::plugin::archive {

// Extracts the zip archive `zipFilename` (taken to be hostile) into the
// directory `destPath` ("." for the current directory; created with missing
// parents when absent).
//
// Every check and every write happens before the destination changes: a
// refused or failing archive leaves it as it was (the directories made for
// a missing destination are removed again). Only a failing rename in the
// last step, once all was checked, can leave it partly updated; the earlier
// extraction is then put back, or kept in the work directory when its place
// is taken. The steps:
//
// 1. Every entry is checked before anything on disk changes: its path must
//    stay inside `destPath` (backslashes count as separators; absolute names
//    and names climbing out with ".." are refused), its top-level name must
//    not start with "." (deeper ones may), a file's name must be under 150
//    bytes and its data readable, and the uncompressed sizes the archive
//    declares must add up to at most 4 GiB and at most 200 times the
//    archive's own size.
// 2. The destination is checked against the entries, the earlier extraction
//    (step 4) left out: an entry whose path in the destination crosses a
//    symbolic link (the last part included) is refused, and so is one
//    meeting a file where it needs a directory or a directory where it
//    writes a file. A symbolic link naming the destination itself is
//    followed.
// 3. The entries are written, in the order of the central directory, into a
//    new work directory inside the destination (so on the same file system),
//    with directories made 0755 and files with the archive's permission bits
//    masked to 0777 (0644 when it records none); a symbolic link entry
//    becomes a plain file holding the link's target. Entry data is streamed,
//    its CRC checked, and its length checked against the declared size: no
//    byte beyond it is written. Everything is created relative to directory
//    descriptors and never through a symbolic link. Any failure removes the
//    work directory.
// 4. The earlier extraction, `destPath` joined with the archive's file name
//    less a trailing ".zip", is replaced whole (a symbolic link there is
//    replaced as a link), unless that name is empty, "." or "..", or names
//    the archive or a directory holding it. Then the entries are moved into
//    place by renaming, relative to directory descriptors opened without
//    following symbolic links: what is new is moved whole, directories that
//    exist are merged, files of the same name are replaced, other files
//    stay. The work directory is removed.
//
// Prints nothing; the error text is the finished message. The archive itself
// is neither changed nor deleted.
util::Status unzip(const std::string& zipFilename, const std::string& destPath);

}  // namespace oxtel::plugin::archive
