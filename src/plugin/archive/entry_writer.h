// The streaming of an archive's entries into a directory tree: directories
// and files made relative to directory handles, never through a
// symbolic link, each file's data checked and hashed as it streams.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin/archive/entry_plan.h"
#include "plugin/archive/path_tree.h"
#include "util/os/handle.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// Creates the directories (kDirectoryMode) of a tree below one root
// directory, keeping up to 64 of them open. Failures name the path as it
// will be in the destination.
class TreeWriter {
 public:
  // Writes below the directory `root` (which must stay open), the nodes of
  // `tree`; `shownRoot` is the destination as messages name it.
  TreeWriter(const util::os::Handle& root, std::string shownRoot, const PathTree& tree);

  // The directory of node `id`, made where missing, walking down from the
  // nearest one open. The handle stays valid until the next call.
  util::Result<const util::os::Handle*> Directory(std::uint32_t id);

  // The path of node `id` as messages name it.
  std::string Shown(std::uint32_t id) const;

 private:
  const util::os::Handle& root_;
  std::string shownRoot_;
  const PathTree& tree_;
  std::unordered_map<std::uint32_t, util::os::Handle> open_;
};

// Writes every entry of `entries` (planned from `archive`, read from
// `zipFilename`) through `writer`, in their order: a directory entry makes
// its directory; a file is streamed into place with the entry's mode, its
// CRC checked by the reader, its length by the size the archive declares
// (no byte beyond it is written), and its size and SHA-256 noted in its
// node. The first failure ends it; what was written stays for the caller
// to remove.
util::Status ExtractAll(zip_t* archive, const std::vector<Entry>& entries,
                        const std::string& zipFilename, TreeWriter& writer, PathTree& tree);

}  // namespace oxtel::plugin::archive
