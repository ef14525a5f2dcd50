// Extraction of a downloaded SDK archive into a directory.
#pragma once

#include <string>
#include <vector>

#include "util/os/file_names.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// What the manifest of an extraction records besides its paths, and
// whether the destination's own files are checked first.
struct UnzipOptions {
  std::string platform = {};
  std::string job_id = {};
  // Replaces whatever the destination holds, the program's own or not.
  bool force = false;
  // The rules the names of the system that holds the destination follow
  // (archive/portable_names.h).
  util::os::NameRules names = util::os::FileNameRules();
};

// What changed since the earlier extraction, by the manifests' files:
// paths relative to the destination, sorted. `earlier` is false on a first
// extraction (no manifest was there), and the lists are empty then.
struct UnzipChanges {
  bool earlier = false;
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::vector<std::string> removed;
};

// Extracts the zip archive `zipFilename` (taken to be hostile) into the
// directory `destPath` ("." for the current directory; created with missing
// parents when absent), and leaves there a manifest of what it wrote
// (archive/manifest.h).
//
// The SDK's name is the archive's file name less a trailing ".zip"; its
// earlier extraction is `destPath` joined with that name, and its manifest
// ".oxtel-sdk-<name>.json" in `destPath`. The name is not used when it is
// empty, "." or "..", or names the archive or a directory holding it (then
// no manifest is kept and nothing is replaced whole).
//
// Every check and every write happens before the destination changes: a
// refused or failing archive leaves it as it was (the directories made for
// a missing destination are removed again). The steps:
//
// 1. Every entry is checked before anything on disk changes: its path must
//    stay inside `destPath` (backslashes count as separators; absolute names
//    and names climbing out with ".." are refused), lie at most 256 levels
//    deep, its top-level name must not start with "." (deeper ones may; so
//    no entry can be the manifest), a file's name must be under 150 bytes
//    and its data readable, the whole paths of everything it makes (as the
//    manifest lists them) must add up to at most 16 MiB, and the
//    uncompressed sizes the archive declares must add up to at most 4 GiB
//    and at most 200 times the archive's own size. Under `options.names`,
//    a name starting at a drive is refused as outside, and so is a part
//    the system cannot hold (a forbidden character, a device name, a
//    trailing dot or space) and a path that differs only in case from
//    another where case does not count. Paths are kept as a tree of their
//    parts, so memory follows the archive's size however deep the entries
//    go.
// 2. The destination is checked against the entries, the earlier extraction
//    left out: an entry whose path in the destination crosses a symbolic
//    link (the last part included) is refused, and so is one meeting a file
//    where it needs a directory or a directory where it writes a file. A
//    symbolic link naming the destination itself is followed.
// 3. Unless `options.force`, the destination must hold nothing of the
//    user's that would be lost: without a manifest, the earlier extraction
//    must not exist; with one, every file it lists must be there unchanged
//    (size and SHA-256), every directory it lists must be there and hold
//    nothing it does not list; and no file of the archive may replace a file
//    that the manifest does not list. Where case does not count, no path of
//    the archive outside the earlier extraction may differ only in case
//    from one the manifest lists (the earlier extraction's own name may:
//    it is replaced whole). A refusal lists up to 10 paths.
// 4. The entries are written, in the order of the central directory, into a
//    new work directory ".oxtel-unzip-<name>.<random>" inside the
//    destination (so on the same file system), with directories made 0755
//    and files with the archive's permission bits masked to 0777 (0644 when
//    it records none), each file's SHA-256 computed as it streams; a
//    symbolic link entry becomes a plain file holding the link's target.
//    Entry data is streamed, its CRC checked, and its length checked against
//    the declared size: no byte beyond it is written. Everything is created
//    relative to directory handles and never through a symbolic link.
//    The new manifest is written there too. Any failure removes the work
//    directory. The work directory is locked while it is used; one that no
//    process holds (its writer was killed) is removed by the next
//    extraction of the same name.
// 5. The earlier extraction is replaced whole (a symbolic link there is
//    replaced as a link), and the files an untouched manifest lists that the
//    archive no longer has are removed with their emptied directories. The
//    entries are moved into place by renaming, relative to directory
//    handles opened without following symbolic links: what is new is
//    moved whole, directories that exist are merged, files of the same name
//    are replaced, other files stay. Then the manifest takes its place. A
//    failing rename undoes the renames before it.
//
// SIGINT, SIGTERM and SIGHUP during steps 1 to 4 remove the work directory,
// leaving the destination as it was; during step 5 they are held until it
// is done, and then remove the work directory (which holds the earlier
// extraction by then). So after a signal the destination holds either the
// earlier extraction or the complete new one, and no work directory.
//
// Prints nothing; the error text is the finished message. The archive itself
// is neither changed nor deleted.
util::Result<UnzipChanges> unzip(const std::string& zipFilename, const std::string& destPath,
                                 const UnzipOptions& options = {});

}  // namespace oxtel::plugin::archive
