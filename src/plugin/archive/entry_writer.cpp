#include "plugin/archive/entry_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

#include "plugin/archive/failures.h"
#include "plugin/archive/paths.h"
#include "plugin/archive/stream_hasher.h"
#include "plugin/archive/work_directory.h"
#include "plugin/i18n/i18n.h"

namespace oxtel::plugin::archive {

using i18n::T;
using sdk::crypto::Sha256;
using sdk::file_helpers::FileDescriptor;
using sdk::file_helpers::MakeDirectoryAt;

namespace {

// Directory descriptors kept open while writing, at most.
constexpr std::size_t kMaxOpenDirectories = 64;

Failure sizeMismatch(const std::string& name) {
  return util::Fail(T("The data of {{.FILE}} does not match the size the archive declares for it",
                      {{"FILE", name}}));
}

util::Status writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return WriteFailure(path, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Streams one file entry into place (see ExtractAll).
util::Status extractFile(zip_t* archive, const Entry& entry, const std::string& zipFilename,
                         TreeWriter& writer, PathTree& tree, StreamHasher& hasher) {
  const EntryData data(zip_fopen_index(archive, entry.index, 0));
  if (!data) return ReadFailure(zipFilename, zip_strerror(archive));
  Node& node = tree[entry.node];
  const util::Result<int> parent = writer.Directory(node.parent);
  if (!parent) return std::unexpected(parent.error());
  FileDescriptor file(::openat(*parent, node.name.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, entry.mode));
  if (!file) return WriteFailure(writer.Shown(entry.node), errno);
  std::uint64_t written = 0;
  for (;;) {
    const std::span<char> space = hasher.Space();
    const zip_int64_t got = zip_fread(data.get(), space.data(), space.size());
    if (got < 0) return ReadFailure(zipFilename, zip_file_strerror(data.get()));
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    if (written > entry.size) return sizeMismatch(entry.name);
    if (auto status = writeAll(file.get(), space.data(), static_cast<std::size_t>(got),
                               writer.Shown(entry.node));
        !status) {
      return status;
    }
    hasher.Filled(static_cast<std::size_t>(got));
  }
  // The reader finds a short entry itself; this holds without it too.
  if (written != entry.size) return sizeMismatch(entry.name);
  if (file.Close() != 0) return WriteFailure(writer.Shown(entry.node), errno);
  node.size = written;
  hasher.EndFile(&node.digest);
  return {};
}

}  // namespace

TreeWriter::TreeWriter(int root, std::string shownRoot, const PathTree& tree)
    : root_(root), shownRoot_(std::move(shownRoot)), tree_(tree) {}

util::Result<int> TreeWriter::Directory(std::uint32_t id) {
  std::vector<std::uint32_t> missing;
  int fd = root_;
  for (std::uint32_t at = id; at != 0; at = tree_[at].parent) {
    if (const auto found = open_.find(at); found != open_.end()) {
      fd = found->second.get();
      break;
    }
    missing.push_back(at);
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    auto directory = MakeDirectoryAt(fd, tree_[*at].name, kDirectoryMode);
    if (!directory) {
      return WriteFailure(Shown(*at), directory.error() == ELOOP ? ENOTDIR : directory.error());
    }
    if (open_.size() >= kMaxOpenDirectories) {
      // Keeps the one in use.
      std::erase_if(open_, [fd](const auto& item) { return item.second.get() != fd; });
    }
    fd = directory->get();
    open_.emplace(*at, std::move(*directory));
  }
  return fd;
}

std::string TreeWriter::Shown(std::uint32_t id) const {
  return JoinBelow(shownRoot_, tree_.Path(id));
}

util::Status ExtractAll(zip_t* archive, const std::vector<Entry>& entries,
                        const std::string& zipFilename, TreeWriter& writer, PathTree& tree) {
  auto hash = Sha256::Start();
  if (!hash) return ReadFailure(zipFilename, hash.error());
  StreamHasher hasher(std::move(*hash));
  for (const Entry& entry : entries) {
    if (entry.directory) {
      if (auto made = writer.Directory(entry.node); !made) return std::unexpected(made.error());
      continue;
    }
    if (auto written = extractFile(archive, entry, zipFilename, writer, tree, hasher); !written) {
      return written;
    }
  }
  hasher.Drain();
  return {};
}

}  // namespace oxtel::plugin::archive
