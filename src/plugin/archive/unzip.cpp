#include "plugin/archive/unzip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plugin/archive/manifest.h"
#include "plugin/i18n/i18n.h"
#include "sdk/common/crypto/sha256.h"
#include "sdk/common/file_helpers/file_helpers.h"
#include "sdk/common/zip/zip_loader.h"
#include "util/signal_cleanup.h"

namespace oxtel::plugin::archive {

using i18n::T;
using sdk::crypto::Sha256;
using sdk::file_helpers::FileDescriptor;
using sdk::file_helpers::MakeDirectoryAt;
using sdk::file_helpers::OpenDirectoryAt;

namespace {

// Entry names of this many bytes or more are refused (directories excepted).
constexpr std::size_t kMaxNameBytes = 150;
// Entry data is copied through one buffer of this size.
constexpr std::size_t kCopyBufferBytes = 256 * 1024;
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kDefaultFileMode = 0644;
// The MS-DOS attribute bit of a directory.
constexpr zip_uint32_t kDosDirectory = 0x10;
// The sizes an archive declares for its entries may add up to this many
// bytes at most, and to at most kMaxExpansion times the archive's own size.
constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{4} << 30;
constexpr std::uint64_t kMaxExpansion = 200;
// Entries deeper than this many levels are refused.
constexpr std::size_t kMaxDepth = 256;
// The paths of all files and directories the archive makes, written out
// whole (as the manifest lists them), may add up to this many bytes.
constexpr std::uint64_t kMaxPathBytes = std::uint64_t{16} << 20;
// The work directory made in the destination: ".oxtel-unzip-<name>." and
// 16 hexadecimal digits (the name cut to kMaxNameInWork bytes). No entry's
// top-level name starts with "." so none can meet it.
constexpr std::string_view kWorkPrefix = ".oxtel-unzip-";
constexpr std::size_t kMaxNameInWork = 200;
constexpr std::size_t kWorkSuffixDigits = 16;
// Inside the work directory: the entries as written, the new manifest, the
// earlier extraction once it is set aside, and the other files set aside.
constexpr char kWorkTree[] = "tree";
constexpr char kWorkManifest[] = "manifest";
constexpr char kWorkEarlier[] = "earlier";
constexpr char kWorkOld[] = "old";
// Directory descriptors kept open while writing, at most.
constexpr std::size_t kMaxOpenDirectories = 64;
// Paths a refusal names, at most.
constexpr std::size_t kMaxListed = 10;

// ---- Messages --------------------------------------------------------------

// Each failure converts to any result type.
using Failure = std::unexpected<std::string>;

Failure readFailure(const std::string& archive, const std::string& reason) {
  return util::Fail(i18n::TranslateMessage("Cannot read the archive {{.FILE}}: {{.Error}}",
                                           {{"FILE", archive}, {"Error", reason}}));
}

Failure writeFailure(const std::string& path, int error) {
  return util::Fail(
      i18n::TranslateMessage("Cannot write {{.FILE}}: {{.Error}}",
                             {{"FILE", path}, {"Error", std::generic_category().message(error)}}));
}

Failure removeFailure(const std::string& path, int error) {
  return util::Fail(
      i18n::TranslateMessage("Cannot remove {{.FILE}}: {{.Error}}",
                             {{"FILE", path}, {"Error", std::generic_category().message(error)}}));
}

Failure outsideDestination(const std::string& name) {
  return util::Fail(i18n::TranslateMessage("{{.FILE}} points outside the destination directory",
                                           {{"FILE", name}}));
}

Failure hiddenTopLevel(const std::string& name) {
  return util::Fail(
      T("{{.FILE}} is refused: names at the top of an archive may not start with \".\"",
        {{"FILE", name}}));
}

Failure throughSymbolicLink(const std::string& name, const std::string& link) {
  return util::Fail(T("{{.FILE}} would be written through the symbolic link {{.LINK}}",
                      {{"FILE", name}, {"LINK", link}}));
}

Failure tooLarge(const std::string& archive, std::uint64_t declared, std::uint64_t limit) {
  return util::Fail(
      T("The archive {{.FILE}} would unpack to {{.SIZE}} bytes, more than the {{.LIMIT}} bytes "
        "allowed",
        {{"FILE", archive}, {"SIZE", std::to_string(declared)}, {"LIMIT", std::to_string(limit)}}));
}

Failure tooManyPathBytes(const std::string& archive, std::uint64_t bytes) {
  return util::Fail(
      T("The archive {{.FILE}} holds paths of {{.SIZE}} bytes in all, more than the {{.LIMIT}} "
        "bytes allowed",
        {{"FILE", archive},
         {"SIZE", std::to_string(bytes)},
         {"LIMIT", std::to_string(kMaxPathBytes)}}));
}

Failure sizeMismatch(const std::string& name) {
  return util::Fail(T("The data of {{.FILE}} does not match the size the archive declares for it",
                      {{"FILE", name}}));
}

Failure tooDeep(const std::string& name, std::size_t depth) {
  // The name as far as it stays readable.
  constexpr std::size_t kShown = 120;
  std::string shown = name;
  if (shown.size() > kShown) {
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return util::Fail(
      T("{{.FILE}} lies {{.DEPTH}} levels deep; at most {{.LIMIT}} are allowed",
        {{"FILE", shown}, {"DEPTH", std::to_string(depth)}, {"LIMIT", std::to_string(kMaxDepth)}}));
}

// The paths a refusal names, one per line, the ones beyond `shown` counted.
std::string listed(const std::vector<std::string>& shown, std::size_t total) {
  std::string text;
  for (const std::string& path : shown) text += "\n  " + path;
  if (total > shown.size()) {
    text += "\n  " + T("and {{.COUNT}} more", {{"COUNT", std::to_string(total - shown.size())}});
  }
  return text;
}

Failure notUnpackedHere(const std::string& directory) {
  return util::Fail(
      T("{{.DIR}} was not unpacked by this program, so it is not replaced: move it away, choose "
        "another SDK name, or give --force",
        {{"DIR", directory}}));
}

Failure changedSinceUnpacked(const std::string& destination, const Differences& differences) {
  return util::Fail(
      T("Files unpacked into {{.DIR}} by this program have changed since, so they are not "
        "replaced (move them away, choose another SDK name, or give --force):",
        {{"DIR", destination}}) +
      listed(differences.shown, differences.total));
}

Failure wouldReplaceOthers(const std::string& destination, const std::vector<std::string>& shown,
                           std::size_t total) {
  return util::Fail(
      T("The archive would replace files in {{.DIR}} that this program did not unpack (move them "
        "away, choose another SDK name, or give --force):",
        {{"DIR", destination}}) +
      listed(shown, total));
}

std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// ---- Slash paths -----------------------------------------------------------

// A path taken apart: whether it starts at the root, and its parts with "."
// and empty parts dropped and ".." resolved where a part precedes it. Only a
// relative path keeps leading ".." parts; at the root they are dropped.
struct PathParts {
  bool rooted = false;
  std::vector<std::string> parts;
};

PathParts splitClean(std::string_view path) {
  PathParts result;
  result.rooted = path.starts_with('/');
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!result.parts.empty() && result.parts.back() != "..") {
        result.parts.pop_back();
      } else if (!result.rooted) {
        result.parts.emplace_back(part);
      }
      continue;
    }
    result.parts.emplace_back(part);
  }
  return result;
}

// `path` lies strictly below `base`: it starts with all of base's parts and
// adds at least one that does not climb back.
bool strictlyBelow(const PathParts& path, const PathParts& base) {
  if (path.rooted != base.rooted || path.parts.size() <= base.parts.size()) return false;
  for (std::size_t i = 0; i < base.parts.size(); ++i) {
    if (path.parts[i] != base.parts[i]) return false;
  }
  for (std::size_t i = base.parts.size(); i < path.parts.size(); ++i) {
    if (path.parts[i] == "..") return false;
  }
  return true;
}

// An entry name made relative to the destination: backslashes count as
// separators (archives made on Windows use them), and the name may neither
// start at the root nor climb above its start. No parts is the destination
// itself.
std::optional<std::vector<std::string>> entryRelativeParts(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.starts_with('/')) return std::nullopt;
  PathParts parts = splitClean(name);
  if (!parts.parts.empty() && parts.parts.front() == "..") return std::nullopt;
  return std::move(parts.parts);
}

std::string joinBelow(const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  if (base == ".") return relative;
  if (base.ends_with('/')) return base + relative;
  return base + "/" + relative;
}

PathParts absoluteParts(const std::string& path) {
  if (path.starts_with('/')) return splitClean(path);
  std::error_code error;
  return splitClean(std::filesystem::current_path(error).string() + "/" + path);
}

// The name of the earlier extraction of `zipFilename` in `destination`: the
// archive's file name without a trailing ".zip". None when that leaves no
// name of a file, or names the archive or a directory holding it.
std::optional<std::string> earlierExtraction(const std::string& zipFilename,
                                             const std::string& destination) {
  std::string_view name = zipFilename;
  if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (name.ends_with(".zip")) name.remove_suffix(4);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const PathParts archive = absoluteParts(zipFilename);
  const PathParts earlier = absoluteParts(joinBelow(destination, std::string(name)));
  if (archive.parts == earlier.parts || strictlyBelow(archive, earlier)) return std::nullopt;
  return std::string(name);
}

// ---- The entries' paths -----------------------------------------------------

constexpr std::uint32_t kNone = UINT32_MAX;

// One path below the destination, and what the run learns of it.
struct Node {
  std::uint32_t parent = kNone;
  std::uint32_t first_child = kNone;
  std::uint32_t last_child = kNone;
  std::uint32_t next_sibling = kNone;
  std::uint32_t first_entry = 0;  // the first entry whose path passes here
  std::string name;               // the last part
  std::uint64_t path_bytes = 0;   // of the whole path below the destination
  bool directory = false;         // needed as a directory
  bool file = false;              // written as a file
  bool existed = false;           // found in the destination beforehand
  bool existing_file = false;     // ... as a file
  std::uint64_t size = 0;
  Sha256::Digest digest{};
};

// The entries' paths as a tree of their parts: each distinct path is one
// node holding only its last part, so memory follows the archive's names
// however deep they go. Node 0 is the destination; children keep the order
// in which they were first met.
class PathTree {
 public:
  PathTree() { nodes_.emplace_back(); }

  std::uint32_t Child(std::uint32_t parent, const std::string& name, std::uint32_t entry) {
    std::string key(sizeof parent, '\0');
    std::memcpy(key.data(), &parent, sizeof parent);
    key += name;
    auto [found, fresh] = index_.try_emplace(std::move(key), 0);
    if (!fresh) return found->second;
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    found->second = id;
    Node node;
    node.parent = parent;
    node.name = name;
    node.first_entry = entry;
    node.path_bytes = nodes_[parent].path_bytes + (parent == 0 ? 0 : 1) + name.size();
    path_bytes_ += node.path_bytes;
    nodes_.push_back(std::move(node));
    Node& above = nodes_[parent];
    if (above.last_child == kNone) {
      above.first_child = id;
    } else {
      nodes_[above.last_child].next_sibling = id;
    }
    above.last_child = id;
    return id;
  }

  Node& operator[](std::uint32_t id) { return nodes_[id]; }
  const Node& operator[](std::uint32_t id) const { return nodes_[id]; }
  std::size_t size() const { return nodes_.size(); }
  // The bytes of every node's whole path, added up.
  std::uint64_t path_bytes() const { return path_bytes_; }

  // The path of `id` below the destination ("" for the destination).
  std::string Path(std::uint32_t id) const {
    std::vector<std::uint32_t> chain;
    for (; id != 0; id = nodes_[id].parent) chain.push_back(id);
    std::string path;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
      if (!path.empty()) path += '/';
      path += nodes_[*at].name;
    }
    return path;
  }

  // Calls `visit(id, path)` for every node, parents before their children,
  // in the order met; the path is built as the walk goes.
  template <class Visit>
  util::Status Walk(Visit&& visit) const {
    std::string path;
    std::vector<std::pair<std::uint32_t, std::size_t>> stack;  // next child, path length
    stack.emplace_back(nodes_[0].first_child, 0);
    while (!stack.empty()) {
      auto& [next, length] = stack.back();
      if (next == kNone) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t id = next;
      next = nodes_[id].next_sibling;
      path.resize(length);
      if (!path.empty()) path += '/';
      path += nodes_[id].name;
      if (auto status = visit(id, std::string_view(path)); !status) return status;
      if (nodes_[id].first_child != kNone) stack.emplace_back(nodes_[id].first_child, path.size());
    }
    return {};
  }

 private:
  std::vector<Node> nodes_;
  std::unordered_map<std::string, std::uint32_t> index_;  // parent's id and name
  std::uint64_t path_bytes_ = 0;
};

struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // as the archive stores it
  std::uint32_t node = 0;
  std::uint32_t top = 0;  // the top-level node on its path; 0 for the destination itself
  bool directory = false;
  mode_t mode = kDefaultFileMode;
  zip_uint64_t size = 0;  // the uncompressed size the archive declares
};

// Directory or not, and the permission bits for a file: the Unix bits the
// archive records, without setuid, setgid and sticky; 0644 when it records
// none. A symbolic link entry becomes a plain file holding the link's target.
void readAttributes(zip_t* archive, Entry& entry) {
  entry.directory = entry.name.ends_with('/') || entry.name.ends_with('\\');
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, entry.index, 0, &system, &attributes) != 0) return;
  if (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) {
    const mode_t unixMode = attributes >> 16;
    if ((unixMode & S_IFMT) == S_IFDIR) entry.directory = true;
    if ((unixMode & 0777) != 0) entry.mode = unixMode & 0777;
  } else if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS ||
             system == ZIP_OPSYS_VFAT) {
    if ((attributes & kDosDirectory) != 0) entry.directory = true;
  }
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryData = std::unique_ptr<zip_file_t, EntryCloser>;

// Every entry checked and placed in `tree`, before anything on disk
// changes: targets inside the destination and at most kMaxDepth levels
// deep, no top-level name starting with ".", file names under the limit,
// file data readable, the paths adding up to at most kMaxPathBytes, and the
// declared sizes adding up to no more than the limits allow for an archive
// of `archiveBytes`.
util::Result<std::vector<Entry>> planEntries(zip_t* archive, const std::string& zipFilename,
                                             std::uint64_t archiveBytes, PathTree& tree) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return readFailure(zipFilename, zip_strerror(archive));
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::uint64_t declared = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (rawName == nullptr) return readFailure(zipFilename, zip_strerror(archive));
    Entry entry;
    entry.index = index;
    entry.name = rawName;
    readAttributes(archive, entry);
    auto parts = entryRelativeParts(entry.name);
    if (!parts || (!entry.directory && parts->empty())) return outsideDestination(entry.name);
    if (parts->size() > kMaxDepth) return tooDeep(entry.name, parts->size());
    if (!parts->empty() && parts->front().starts_with('.')) return hiddenTopLevel(entry.name);
    if (!entry.directory) {
      if (entry.name.size() >= kMaxNameBytes) {
        return util::Fail(T("{{.FILE}} name is too long", {{"FILE", entry.name}}));
      }
      const EntryData data(zip_fopen_index(archive, index, 0));
      if (!data) return readFailure(zipFilename, zip_strerror(archive));
    }
    zip_stat_t recorded;
    zip_stat_init(&recorded);
    if (zip_stat_index(archive, index, 0, &recorded) != 0) {
      return readFailure(zipFilename, zip_strerror(archive));
    }
    if ((recorded.valid & ZIP_STAT_SIZE) == 0) {
      return readFailure(zipFilename, zipErrorText(ZIP_ER_INCONS));
    }
    entry.size = recorded.size;
    declared = recorded.size > UINT64_MAX - declared ? UINT64_MAX : declared + recorded.size;
    std::uint32_t node = 0;
    const auto entryNumber = static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 0; i < parts->size(); ++i) {
      node = tree.Child(node, (*parts)[i], entryNumber);
      if (i == 0) entry.top = node;
      if (i + 1 < parts->size()) tree[node].directory = true;
    }
    if (tree.path_bytes() > kMaxPathBytes) return tooManyPathBytes(zipFilename, tree.path_bytes());
    entry.node = node;
    if (entry.directory) {
      tree[node].directory = true;
    } else {
      tree[node].file = true;
    }
    entries.push_back(std::move(entry));
  }
  const std::uint64_t limit = archiveBytes > kMaxTotalBytes / kMaxExpansion
                                  ? kMaxTotalBytes
                                  : std::min(kMaxTotalBytes, archiveBytes * kMaxExpansion);
  if (declared > limit) return tooLarge(zipFilename, declared, limit);
  return entries;
}

// ---- Checking the destination ----------------------------------------------

// Finds, before anything changes, what would stop the entries from being
// moved into the destination: a symbolic link on an entry's path, a file
// where a directory belongs, a directory where a file belongs; and notes in
// `tree` what exists already. The earlier extraction (the top-level node
// `earlier`) does not count: it is replaced whole. Walks the tree with one
// descriptor per level, into what exists only.
util::Status surveyDestination(int destination, const std::string& shownDestination,
                               const std::vector<Entry>& entries, PathTree& tree,
                               std::uint32_t earlier) {
  struct Level {
    std::uint32_t next;
    FileDescriptor owned;
    int fd;
  };
  std::vector<Level> stack;
  stack.push_back({tree[0].first_child, FileDescriptor(), destination});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == kNone) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t id = level.next;
    Node& node = tree[id];
    level.next = node.next_sibling;
    if (id == earlier) continue;
    struct stat status {};
    if (::fstatat(level.fd, node.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return writeFailure(joinBelow(shownDestination, tree.Path(id)), errno);
    }
    const std::string& entryName = entries[node.first_entry].name;
    if (S_ISLNK(status.st_mode)) {
      return throughSymbolicLink(entryName, joinBelow(shownDestination, tree.Path(id)));
    }
    const bool isDirectory = S_ISDIR(status.st_mode);
    if (node.directory && !isDirectory) {
      return writeFailure(joinBelow(shownDestination, tree.Path(id)), ENOTDIR);
    }
    if (!node.directory && isDirectory) {
      return writeFailure(joinBelow(shownDestination, tree.Path(id)), EISDIR);
    }
    node.existed = true;
    node.existing_file = !isDirectory;
    if (isDirectory && node.first_child != kNone) {
      auto opened = OpenDirectoryAt(level.fd, node.name);
      if (!opened) return writeFailure(joinBelow(shownDestination, tree.Path(id)), opened.error());
      const int fd = opened->get();
      stack.push_back({node.first_child, std::move(*opened), fd});
    }
  }
  return {};
}

// ---- Writing ---------------------------------------------------------------

// Creates directories (0755) and files below one root directory, always
// relative to directory descriptors and never through a symbolic link.
// Failures name the path as it will be in the destination.
class TreeWriter {
 public:
  TreeWriter(int root, std::string shownRoot, const PathTree& tree)
      : root_(root), shownRoot_(std::move(shownRoot)), tree_(tree) {}

  // The directory of node `id`, made where missing, walking down from the
  // nearest one open. The descriptor stays valid until the next call.
  util::Result<int> Directory(std::uint32_t id) {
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
        return writeFailure(Shown(*at), directory.error() == ELOOP ? ENOTDIR : directory.error());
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

  std::string Shown(std::uint32_t id) const { return joinBelow(shownRoot_, tree_.Path(id)); }

 private:
  int root_;
  std::string shownRoot_;
  const PathTree& tree_;
  std::unordered_map<std::uint32_t, FileDescriptor> open_;
};

util::Status writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return writeFailure(path, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Hashes the data of the files on a thread of its own while the next data
// is inflated and written. The data goes straight into one of a few
// buffers that go round; a buffer is handed over when it is full, holding
// the ends of the files it completes, so the threads meet about once per
// buffer however small the files are, and the digests cost next to no
// time of the extraction.
class Hasher {
 public:
  explicit Hasher(Sha256 hash) : hash_(std::move(hash)) {
    for (Slot& slot : slots_) {
      slot.data.resize(kCopyBufferBytes);
      free_.push_back(&slot);
    }
    current_ = free_.back();
    free_.pop_back();
    worker_ = std::thread([this] { Run(); });
  }
  ~Hasher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    workReady_.notify_one();
    worker_.join();
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // Room for the next data of the current file.
  std::span<char> Space() {
    if (current_->used == current_->data.size()) Hand();
    return std::span<char>(current_->data).subspan(current_->used);
  }
  // The first `size` bytes of Space() hold data.
  void Filled(std::size_t size) { current_->used += size; }
  // The current file ends here: its digest goes to `digest`, which must
  // stay until Drain.
  void EndFile(Sha256::Digest* digest) { current_->ends.emplace_back(current_->used, digest); }
  // Waits until everything given is hashed.
  void Drain() {
    Hand();
    std::unique_lock lock(mutex_);
    mainWaiting_ = true;
    slotFree_.wait(lock, [this] { return work_.empty() && !busy_; });
    mainWaiting_ = false;
  }

 private:
  struct Slot {
    std::vector<char> data;
    std::size_t used = 0;
    std::vector<std::pair<std::size_t, Sha256::Digest*>> ends;  // offset, digest
  };

  // Hands the current buffer over and takes a free one.
  void Hand() {
    std::unique_lock lock(mutex_);
    work_.push_back(current_);
    if (workerWaiting_) workReady_.notify_one();
    mainWaiting_ = true;
    slotFree_.wait(lock, [this] { return !free_.empty(); });
    mainWaiting_ = false;
    current_ = free_.back();
    free_.pop_back();
  }

  void Run() {
    Sha256& hash = hash_;
    std::unique_lock lock(mutex_);
    for (;;) {
      workerWaiting_ = true;
      workReady_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      workerWaiting_ = false;
      if (stopping_) return;
      Slot* slot = work_.front();
      work_.pop_front();
      busy_ = true;
      lock.unlock();
      std::size_t at = 0;
      for (const auto& [end, digest] : slot->ends) {
        hash.Update(std::string_view(slot->data.data() + at, end - at));
        *digest = hash.Finish();
        at = end;
      }
      hash.Update(std::string_view(slot->data.data() + at, slot->used - at));
      slot->used = 0;
      slot->ends.clear();
      lock.lock();
      busy_ = false;
      free_.push_back(slot);
      if (mainWaiting_) slotFree_.notify_one();
    }
  }

  Sha256 hash_;  // the worker's
  std::array<Slot, 3> slots_;
  Slot* current_ = nullptr;  // the main thread's
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable slotFree_;
  std::vector<Slot*> free_;
  std::deque<Slot*> work_;
  bool busy_ = false;
  bool stopping_ = false;
  bool workerWaiting_ = false;
  bool mainWaiting_ = false;
  std::thread worker_;
};

// Streams one file entry into place, its CRC checked by the reader, its
// length by the size the archive declares (no byte beyond it is written),
// and its SHA-256 noted in its node (once the hasher is drained).
util::Status extractFile(zip_t* archive, const Entry& entry, const std::string& zipFilename,
                         TreeWriter& writer, PathTree& tree, Hasher& hasher) {
  const EntryData data(zip_fopen_index(archive, entry.index, 0));
  if (!data) return readFailure(zipFilename, zip_strerror(archive));
  Node& node = tree[entry.node];
  const util::Result<int> parent = writer.Directory(node.parent);
  if (!parent) return std::unexpected(parent.error());
  FileDescriptor file(::openat(*parent, node.name.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, entry.mode));
  if (!file) return writeFailure(writer.Shown(entry.node), errno);
  std::uint64_t written = 0;
  for (;;) {
    const std::span<char> space = hasher.Space();
    const zip_int64_t got = zip_fread(data.get(), space.data(), space.size());
    if (got < 0) return readFailure(zipFilename, zip_file_strerror(data.get()));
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
  if (file.Close() != 0) return writeFailure(writer.Shown(entry.node), errno);
  node.size = written;
  hasher.EndFile(&node.digest);
  return {};
}

util::Status extractAll(zip_t* archive, const std::vector<Entry>& entries,
                        const std::string& zipFilename, TreeWriter& writer, PathTree& tree) {
  auto hash = Sha256::Start();
  if (!hash) return readFailure(zipFilename, hash.error());
  Hasher hasher(std::move(*hash));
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

// ---- Moving into place -----------------------------------------------------

using SharedDirectory = std::shared_ptr<FileDescriptor>;

// The renames done so far, so that a failure can undo them, latest first.
class Journal {
 public:
  // Renames `fromName` in `from` to `toName` in `to`, and notes it.
  bool Rename(const SharedDirectory& from, const std::string& fromName, const SharedDirectory& to,
              const std::string& toName) {
    if (::renameat(from->get(), fromName.c_str(), to->get(), toName.c_str()) != 0) return false;
    moves_.push_back({from, fromName, to, toName});
    return true;
  }

  void Undo() {
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
      ::renameat2(move->to->get(), move->toName.c_str(), move->from->get(), move->fromName.c_str(),
                  RENAME_NOREPLACE);
    }
    moves_.clear();
  }

 private:
  struct Move {
    SharedDirectory from;
    std::string fromName;
    SharedDirectory to;
    std::string toName;
  };
  std::vector<Move> moves_;
};

// Where replaced files are set aside: numbered names in one directory.
struct SetAside {
  SharedDirectory directory;
  std::size_t count = 0;
  std::string Next() { return std::to_string(count++); }
};

util::Result<std::vector<std::string>> namesIn(int directory, const std::string& shown) {
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return writeFailure(shown, errno);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    const int error = errno;
    ::close(copy);
    return writeFailure(shown, error);
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

SharedDirectory share(FileDescriptor fd) { return std::make_shared<FileDescriptor>(std::move(fd)); }

// Moves everything in `from` into `to`: what `to` lacks is renamed into it
// whole, directories present in both are merged, and a file of the same
// name is set aside before the new one takes its place. `relative` is the
// path of both below the destination.
util::Status moveInto(const SharedDirectory& from, const SharedDirectory& to,
                      const std::string& shownDestination, const std::string& relative,
                      Journal& journal, SetAside& aside) {
  auto names = namesIn(from->get(), joinBelow(shownDestination, relative));
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const std::string shown = joinBelow(shownDestination, path);
    struct stat source {};
    if (::fstatat(from->get(), name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
      return writeFailure(shown, errno);
    }
    struct stat target {};
    if (::fstatat(to->get(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return writeFailure(shown, errno);
      if (!journal.Rename(from, name, to, name)) return writeFailure(shown, errno);
      continue;
    }
    if (S_ISLNK(target.st_mode)) return writeFailure(shown, ELOOP);
    if (S_ISDIR(source.st_mode) != S_ISDIR(target.st_mode)) {
      return writeFailure(shown, S_ISDIR(source.st_mode) ? ENOTDIR : EISDIR);
    }
    if (!S_ISDIR(source.st_mode)) {
      if (!journal.Rename(to, name, aside.directory, aside.Next()) ||
          !journal.Rename(from, name, to, name)) {
        return writeFailure(shown, errno);
      }
      continue;
    }
    auto inner = OpenDirectoryAt(from->get(), name);
    if (!inner) return writeFailure(shown, inner.error());
    auto outer = OpenDirectoryAt(to->get(), name);
    if (!outer) return writeFailure(shown, outer.error() == ELOOP ? ENOTDIR : outer.error());
    if (auto moved = moveInto(share(std::move(*inner)), share(std::move(*outer)), shownDestination,
                              path, journal, aside);
        !moved) {
      return moved;
    }
  }
  return {};
}

// ---- The destination and its work directory --------------------------------

// The destination, opened (following a symbolic link that names it, the
// user's choice), or an empty descriptor when it does not exist.
util::Result<FileDescriptor> openDestination(const std::string& destination) {
  FileDescriptor fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno != ENOENT) return writeFailure(destination, errno);
  return fd;
}

// Creates the destination and its missing parents with 0755, adding each
// directory made to `made`, outermost first.
util::Result<FileDescriptor> createDestination(const std::string& destination,
                                               std::vector<std::string>& made) {
  if (auto created = sdk::file_helpers::MakeDirectories(destination, kDirectoryMode, &made);
      !created) {
    return writeFailure(created.error().path, created.error().error_number);
  }
  FileDescriptor fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return writeFailure(destination, errno);
  return fd;
}

// ".oxtel-unzip-<name>.": the work directories of one SDK name, before
// their random digits.
std::string workStem(const std::optional<std::string>& earlier) {
  std::string stem(kWorkPrefix);
  if (earlier) stem += std::string_view(*earlier).substr(0, kMaxNameInWork);
  return stem + ".";
}

// Removes the work directories of the same name that no process holds:
// their run was killed before it could remove them.
void sweepAbandoned(int destination, const std::string& stem) {
  auto names = namesIn(destination, "");
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(stem) || name.size() != stem.size() + kWorkSuffixDigits) continue;
    auto opened = OpenDirectoryAt(destination, name);
    if (!opened || ::flock(opened->get(), LOCK_EX | LOCK_NB) != 0) continue;
    util::RemoveTreeAt(destination, name);
  }
}

// The work directory: made private to the user in the destination, guarded
// against terminating signals from the moment it exists, and locked (so no
// sweep takes it) for as long as it is open.
struct WorkDirectory {
  std::string name;
  SharedDirectory fd;
  std::optional<util::RemoveTreeOnSignal> guard;
};

util::Status makeWorkDirectory(int destination, const std::string& shown, const std::string& stem,
                               WorkDirectory& work) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[kWorkSuffixDigits + 1];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    std::string name = stem + suffix;
    if (::mkdirat(destination, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return writeFailure(shown, errno);
    }
    work.guard.emplace(destination, name);
    auto opened = OpenDirectoryAt(destination, name);
    struct stat held {};
    struct stat named {};
    // A sweep may take a directory between its making and its lock: then
    // the name no longer leads to it, and another is made.
    if (opened && ::flock(opened->get(), LOCK_EX) == 0 && ::fstat(opened->get(), &held) == 0 &&
        ::fstatat(destination, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      work.name = std::move(name);
      work.fd = share(std::move(*opened));
      return {};
    }
    work.guard.reset();
  }
  return writeFailure(shown, EEXIST);
}

bool exists(int directory, const std::string& name) {
  struct stat status {};
  return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The paths of `tree` that the new manifest lists, written through
// `manifest`: every file, and every directory that the run makes (it did
// not exist, or lay in the earlier extraction) or that the earlier manifest
// listed. The files' paths and digests land in `files`, the directories in
// `directories`.
util::Status writeManifest(const PathTree& tree, const std::optional<Manifest>& earlier,
                           ManifestWriter& manifest,
                           std::unordered_map<std::string, ManifestFile>& files,
                           std::unordered_set<std::string>& directories) {
  std::unordered_set<std::string_view> earlierDirectories;
  if (earlier) earlierDirectories.insert(earlier->directories.begin(), earlier->directories.end());
  auto walked = tree.Walk([&](std::uint32_t id, std::string_view path) -> util::Status {
    const Node& node = tree[id];
    if (node.file) {
      const std::string digest = Sha256::Hex(node.digest);
      files[std::string(path)] = {node.size, digest};
      return manifest.File(path, node.size, digest);
    }
    if (node.existed && !earlierDirectories.contains(path)) return {};
    directories.emplace(path);
    return manifest.Directory(path);
  });
  if (!walked) return walked;
  return manifest.End();
}

UnzipChanges changesSince(const Manifest& earlier,
                          const std::unordered_map<std::string, ManifestFile>& files) {
  UnzipChanges changes;
  changes.earlier = true;
  for (const auto& [path, file] : files) {
    const auto found = earlier.files.find(path);
    if (found == earlier.files.end()) {
      changes.added.push_back(path);
    } else if (found->second.sha256 != file.sha256 || found->second.size != file.size) {
      changes.changed.push_back(path);
    }
  }
  for (const auto& [path, file] : earlier.files) {
    if (!files.contains(path)) changes.removed.push_back(path);
  }
  for (auto* list : {&changes.added, &changes.changed, &changes.removed}) {
    std::sort(list->begin(), list->end());
  }
  return changes;
}

}  // namespace

util::Result<UnzipChanges> unzip(const std::string& zipFilename, const std::string& destPath,
                                 const UnzipOptions& options) {
  const std::string destination = sdk::file_helpers::CleanPath(destPath);

  // An empty file would open as an empty archive; it is no archive at all.
  struct stat archiveStatus {};
  if (::stat(zipFilename.c_str(), &archiveStatus) == 0 && archiveStatus.st_size == 0) {
    return readFailure(zipFilename, zipErrorText(ZIP_ER_NOZIP));
  }
  // Without libzip no archive can be read: say so rather than blame the archive.
  if (const util::Status loaded = sdk::zip::LoadZip(); !loaded) {
    return readFailure(zipFilename, loaded.error());
  }
  // Nor without libcrypto, which computes the files' digests.
  if (const util::Status loaded = sdk::crypto::LoadCrypto(); !loaded) {
    return readFailure(zipFilename, loaded.error());
  }
  int openError = 0;
  const Archive archive(zip_open(zipFilename.c_str(), ZIP_RDONLY, &openError));
  if (!archive) return readFailure(zipFilename, zipErrorText(openError));

  PathTree tree;
  auto entries = planEntries(archive.get(), zipFilename,
                             static_cast<std::uint64_t>(archiveStatus.st_size), tree);
  if (!entries) return std::unexpected(std::move(entries).error());
  const std::optional<std::string> earlier = earlierExtraction(zipFilename, destination);
  const std::optional<std::string> manifestName =
      earlier ? std::optional(ManifestName(*earlier)) : std::nullopt;
  std::uint32_t earlierNode = kNone;
  if (earlier) {
    for (std::uint32_t id = tree[0].first_child; id != kNone; id = tree[id].next_sibling) {
      if (tree[id].name == *earlier) earlierNode = id;
    }
  }

  auto opened = openDestination(destination);
  if (!opened) return std::unexpected(std::move(opened).error());
  FileDescriptor destinationFd = std::move(*opened);
  std::optional<Manifest> earlierManifest;
  std::vector<std::string> madeDirectories;
  WorkDirectory work;
  // Undoes everything done so far: the work directory and the directories
  // made for the destination go.
  const auto undo = [&] {
    if (!work.name.empty()) util::RemoveTreeAt(destinationFd.get(), work.name);
    work.guard.reset();
    for (auto made = madeDirectories.rbegin(); made != madeDirectories.rend(); ++made) {
      ::rmdir(made->c_str());
    }
  };
  if (destinationFd) {
    if (auto clear =
            surveyDestination(destinationFd.get(), destination, *entries, tree, earlierNode);
        !clear) {
      return std::unexpected(clear.error());
    }
    if (manifestName) earlierManifest = ReadManifest(destinationFd.get(), *manifestName);
    if (!options.force) {
      if (earlier && !earlierManifest && exists(destinationFd.get(), *earlier)) {
        return notUnpackedHere(joinBelow(destination, *earlier));
      }
      if (earlierManifest) {
        const Differences differences =
            CompareWithTree(destinationFd.get(), *earlierManifest, kMaxListed);
        if (differences.total > 0) return changedSinceUnpacked(destination, differences);
      }
      std::vector<std::string> others;
      std::size_t total = 0;
      for (std::uint32_t id = 1; id < tree.size(); ++id) {
        if (!tree[id].existing_file) continue;
        std::string path = tree.Path(id);
        if (earlierManifest && earlierManifest->files.contains(path)) continue;
        if (total++ < kMaxListed) others.push_back(std::move(path));
      }
      if (total > 0) return wouldReplaceOthers(destination, others, total);
    }
  } else {
    auto created = createDestination(destination, madeDirectories);
    if (!created) {
      undo();
      return std::unexpected(std::move(created).error());
    }
    destinationFd = std::move(*created);
  }

  const std::string stem = workStem(earlier);
  sweepAbandoned(destinationFd.get(), stem);
  if (auto made = makeWorkDirectory(destinationFd.get(), destination, stem, work); !made) {
    undo();
    return std::unexpected(made.error());
  }
  auto treeFd = MakeDirectoryAt(work.fd->get(), kWorkTree, kDirectoryMode);
  auto oldFd = treeFd ? MakeDirectoryAt(work.fd->get(), kWorkOld, 0700) : std::move(treeFd);
  if (!treeFd || !oldFd) {
    undo();
    return writeFailure(destination, !treeFd ? treeFd.error() : oldFd.error());
  }
  const SharedDirectory newTree = share(std::move(*treeFd));

  TreeWriter writer(newTree->get(), destination, tree);
  if (auto extracted = extractAll(archive.get(), *entries, zipFilename, writer, tree); !extracted) {
    undo();
    return std::unexpected(extracted.error());
  }

  std::unordered_map<std::string, ManifestFile> files;
  std::unordered_set<std::string> directories;
  if (manifestName) {
    FileDescriptor manifestFd(
        ::openat(work.fd->get(), kWorkManifest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!manifestFd) {
      const int error = errno;
      undo();
      return writeFailure(joinBelow(destination, *manifestName), error);
    }
    ManifestWriter manifest(manifestFd.get(), *earlier, options.platform, options.job_id);
    auto written = writeManifest(tree, earlierManifest, manifest, files, directories);
    if (written && manifestFd.Close() != 0) written = util::Fail(std::strerror(errno));
    if (!written) {
      undo();
      return util::Fail(i18n::TranslateMessage(
          "Cannot write {{.FILE}}: {{.Error}}",
          {{"FILE", joinBelow(destination, *manifestName)}, {"Error", written.error()}}));
    }
  }

  {
    // The renames are done whole: a terminating signal waits for their end.
    const util::HoldTerminatingSignals hold;
    const SharedDirectory destinationShared =
        share(FileDescriptor(::fcntl(destinationFd.get(), F_DUPFD_CLOEXEC, 0)));
    Journal journal;
    SetAside aside{share(std::move(*oldFd))};
    const auto fail = [&](const std::string& shown, int error) {
      journal.Undo();
      return writeFailure(shown, error);
    };
    if (earlier && exists(destinationFd.get(), *earlier) &&
        !journal.Rename(destinationShared, *earlier, work.fd, kWorkEarlier)) {
      const int error = errno;
      journal.Undo();
      undo();
      return removeFailure(joinBelow(destination, *earlier), error);
    }
    // The earlier manifest's own files that the archive no longer has go
    // too, unless the destination was taken as it is.
    std::vector<std::string> emptied;
    if (earlierManifest && !options.force) {
      for (const auto& [path, file] : earlierManifest->files) {
        if (files.contains(path) || (earlier && path.starts_with(*earlier + "/"))) continue;
        std::string leaf;
        auto parent = OpenParentOf(destinationFd.get(), path, leaf);
        if (!parent ||
            !journal.Rename(share(std::move(*parent)), leaf, aside.directory, aside.Next())) {
          const int error = parent ? errno : ENOENT;
          auto failed = fail(joinBelow(destination, path), error);
          undo();
          return failed;
        }
      }
      for (const std::string& path : earlierManifest->directories) {
        if (!directories.contains(path) && !(earlier && path.starts_with(*earlier + "/")) &&
            path != earlier) {
          emptied.push_back(path);
        }
      }
    }
    if (auto moved = moveInto(newTree, destinationShared, destination, "", journal, aside);
        !moved) {
      journal.Undo();
      undo();
      return std::unexpected(moved.error());
    }
    if (manifestName) {
      if ((exists(destinationFd.get(), *manifestName) &&
           !journal.Rename(destinationShared, *manifestName, aside.directory, aside.Next())) ||
          !journal.Rename(work.fd, kWorkManifest, destinationShared, *manifestName)) {
        auto failed = fail(joinBelow(destination, *manifestName), errno);
        undo();
        return failed;
      }
    }
    // Directories of the earlier manifest left empty, innermost first.
    std::sort(emptied.begin(), emptied.end(), std::greater<>());
    for (const std::string& path : emptied) {
      std::string leaf;
      if (auto parent = OpenParentOf(destinationFd.get(), path, leaf)) {
        ::unlinkat(parent->get(), leaf.c_str(), AT_REMOVEDIR);
      }
    }
  }
  util::RemoveTreeAt(destinationFd.get(), work.name);
  work.guard.reset();
  if (!earlierManifest) return UnzipChanges{};
  return changesSince(*earlierManifest, files);
}

}  // namespace oxtel::plugin::archive
