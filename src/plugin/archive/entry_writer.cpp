/*
 * Writes planned archive entries to disk in their order. For a file, extractFile gets the parent
 * directory's handle from TreeWriter, opens the file relative to it, and reads the entry's data
 * into space lent by the hasher, from which it is both written and hashed. What is learned goes
 * into the entry's tree node. The tree must gain no nodes meanwhile, since references and digest
 * pointers into its vector are in use.
 */
#include "plugin/archive/entry_writer.h"

#include <algorithm>
#include <span>
#include <utility>

#include "plugin/archive/failures.h"
#include "plugin/archive/paths.h"
#include "plugin/archive/stream_hasher.h"
#include "plugin/archive/work_directory.h"
#include "plugin/i18n/i18n.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::archive {

using host::crypto::Sha256;
using i18n::T;
namespace os = util::os;

namespace {

// Directory handles kept open while writing, at most.
constexpr std::size_t kMaxOpenDirectories = 64;

Failure sizeMismatch(const std::string& name) {
  return util::Fail(T("The data of {{.FILE}} does not match the size the archive declares for it",
                      {{"FILE", name}}));
}

// Streams one file entry into place (see ExtractAll).
util::Status extractFile(zip_t* archive, const Entry& entry, const std::string& zipFilename,
                         TreeWriter& writer, PathTree& tree, StreamHasher& hasher) {
  const EntryData data(zip_fopen_index(archive, entry.index, 0));
  if (!data) return ReadFailure(zipFilename, zip_strerror(archive));
  Node& node = tree[entry.node];
  // This handle is valid until the next call of Directory, so the file is opened from it straight
  // away.
  OXTEL_TRY_ASSIGN(const os::Handle* parent, writer.Directory(node.parent));
  os::FileSystem& files = os::Files();
  auto file = files.OpenAt(*parent, node.name,
                           {.access = os::Access::kWrite,
                            .create = true,
                            .truncate = true,
                            .follow_link = false,
                            .permissions = entry.mode});
  if (!file) return WriteFailure(writer.Shown(entry.node), file.error());
  std::uint64_t written = 0;
  for (;;) {
    const std::span<char> space = hasher.Space();
    const zip_int64_t got = zip_fread(data.get(), space.data(), space.size());
    if (got < 0) return ReadFailure(zipFilename, zip_file_strerror(data.get()));
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    // Tested before the write, so no byte past the declared size reaches the disk: with 10
    // declared, reads of 8 and 4 make 12, and the second is refused.
    if (written > entry.size) return sizeMismatch(entry.name);
    if (auto status =
            files.Write(*file, std::string_view(space.data(), static_cast<std::size_t>(got)));
        !status) {
      return WriteFailure(writer.Shown(entry.node), status.error());
    }
    // Handed over after the write, which still reads from the same space.
    hasher.Filled(static_cast<std::size_t>(got));
  }
  // The reader finds a short entry itself; this holds without it too.
  if (written != entry.size) return sizeMismatch(entry.name);
  // The time the next run compares before it reads the file again.
  if (auto info = files.Info(*file)) node.modified = info->modified;
  // Closed by hand so that an error reported only at closing fails the entry too. The time above
  // needs the handle open; if it could not be had, the node keeps 0, which CompareWithTree takes
  // as not recorded.
  if (auto closed = files.Close(*file); !closed) {
    return WriteFailure(writer.Shown(entry.node), closed.error());
  }
  node.size = written;
  hasher.EndFile(&node.digest);
  return {};
}

}  // namespace

TreeWriter::TreeWriter(const os::Handle& root, std::string shownRoot, const PathTree& tree)
    : root_(root), shownRoot_(std::move(shownRoot)), tree_(tree) {}

// Climbs from the node to the nearest open directory, then makes the missing ones in reverse. For
// a/b/c with a open, `missing` is c, b; b is made in a, then c in b. Node 0 gives the root itself.
util::Result<const os::Handle*> TreeWriter::Directory(std::uint32_t id) {
  std::vector<std::uint32_t> missing;
  const os::Handle* directory = &root_;
  for (std::uint32_t at = id; at != 0; at = tree_[at].parent) {
    if (const auto found = open_.find(at); found != open_.end()) {
      directory = &found->second;
      break;
    }
    missing.push_back(at);
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    auto made = MakeDirectoryIn(*directory, tree_[*at].name, kDirectoryMode);
    if (!made) return WriteFailure(Shown(*at), made.error());
    // With 64 open, all but the parent are closed, leaving two after the insert, or one when the
    // parent is the root, which is not in the map. A closed directory goes through MakeDirectoryIn
    // again when next needed.
    if (open_.size() >= kMaxOpenDirectories) {
      // Keeps the one in use.
      std::erase_if(open_, [directory](const auto& item) { return &item.second != directory; });
    }
    // The map's elements stay where they are as it grows.
    directory = &open_.insert_or_assign(*at, std::move(*made)).first->second;
  }
  return directory;
}

std::string TreeWriter::Shown(std::uint32_t id) const {
  return JoinBelow(shownRoot_, tree_.Path(id));
}

util::Status ExtractAll(zip_t* archive, const std::vector<Entry>& entries,
                        const std::string& zipFilename, TreeWriter& writer, PathTree& tree) {
  auto hash = Sha256::Start();
  if (!hash) return ReadFailure(zipFilename, hash.error().message);
  StreamHasher hasher(std::move(*hash));
  for (const Entry& entry : entries) {
    if (entry.directory) {
      // Makes directories that hold no files; a file's parents are made on demand, so they need no
      // entry of their own.
      OXTEL_TRY(writer.Directory(entry.node));
      continue;
    }
    if (auto written = extractFile(archive, entry, zipFilename, writer, tree, hasher); !written) {
      return written;
    }
  }
  // Comes after the last EndFile. A failure returns before this, so the digests in the tree count
  // only after success.
  hasher.Drain();
  return {};
}

}  // namespace oxtel::plugin::archive
