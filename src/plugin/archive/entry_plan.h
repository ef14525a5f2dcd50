// The entries of an archive, read and checked before anything on disk
// changes, and the libzip handles of an archive and of an entry's data.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/archive/path_tree.h"
#include "util/os/file_names.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// The mode of a file whose entry records no permission bits.
inline constexpr unsigned kDefaultFileMode = 0644;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// An open archive, discarded (never written) when it goes.
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
// The data of one entry, open for reading.
using EntryData = std::unique_ptr<zip_file_t, EntryCloser>;

// One entry of the archive, as the extraction takes it: its node in the
// tree, whether it makes a directory, and for a file its permission bits
// (the Unix bits the archive records, without setuid, setgid and sticky;
// 0644 when it records none) and declared size. A symbolic link entry is
// taken as a plain file holding the link's target.
struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // as the archive stores it
  std::uint32_t node = 0;
  bool directory = false;
  unsigned mode = kDefaultFileMode;
  zip_uint64_t size = 0;  // the uncompressed size the archive declares
};

// Every entry of `archive` (read from `zipFilename`, of `archiveBytes`
// bytes) checked and placed in `tree`, in the order of the central
// directory: its path must stay inside the destination (EntryRelativeParts)
// and lie at most 256 levels deep, its top-level name must not start with
// ".", a file's name must be under 150 bytes and its data readable, the
// whole paths of all nodes must add up to at most 16 MiB, and the declared
// sizes to at most 4 GiB and at most 200 times `archiveBytes`. Under
// `rules` (archive/portable_names.h), a name starting at a drive is outside
// the destination, every part must be a name the system keeps as it is, and
// no two paths may name one file. The first entry that fails ends the plan
// with its message.
util::Result<std::vector<Entry>> PlanEntries(zip_t* archive, const std::string& zipFilename,
                                             std::uint64_t archiveBytes, PathTree& tree,
                                             const util::os::NameRules& rules);

}  // namespace oxtel::plugin::archive
