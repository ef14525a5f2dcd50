#include "plugin/archive/unzip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugin/i18n/i18n.h"
#include "sdk/common/file_helpers/file_helpers.h"
#include "sdk/common/zip/zip_loader.h"

namespace oxtel::plugin::archive {

using i18n::T;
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
// The work directory made in the destination; no entry's top-level name
// starts with "." so none can meet it.
constexpr std::string_view kWorkPrefix = ".oxtel-unzip-";
// Inside the work directory: the entries as written, and the earlier
// extraction once it is set aside.
constexpr char kWorkTree[] = "tree";
constexpr char kWorkEarlier[] = "earlier";
// Directory descriptors kept open while writing, at most.
constexpr std::size_t kMaxOpenDirectories = 64;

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

Failure sizeMismatch(const std::string& name) {
  return util::Fail(T("The data of {{.FILE}} does not match the size the archive declares for it",
                      {{"FILE", name}}));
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

// The first `count` of `parts` joined with "/"; empty text for none.
std::string relativeText(const std::vector<std::string>& parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += parts[i];
  }
  return text;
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

// ---- Entries ---------------------------------------------------------------

struct Entry {
  zip_uint64_t index = 0;
  std::string name;                // as the archive stores it
  std::vector<std::string> parts;  // the path below the destination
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

// Every entry checked and placed, before anything on disk changes: targets
// inside the destination, no top-level name starting with ".", file names
// under the limit, file data readable, and the declared sizes adding up to
// no more than the limits allow for an archive of `archiveBytes`.
util::Result<std::vector<Entry>> planEntries(zip_t* archive, const std::string& zipFilename,
                                             std::uint64_t archiveBytes) {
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
    entry.parts = std::move(*parts);
    if (!entry.parts.empty() && entry.parts.front().starts_with('.')) {
      return hiddenTopLevel(entry.name);
    }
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
// where a directory belongs, a directory where a file belongs. The earlier
// extraction `earlier` (a name directly in the destination) does not count:
// it is replaced whole.
util::Status checkDestination(int destination, const std::string& shownDestination,
                              const std::vector<Entry>& entries,
                              const std::optional<std::string>& earlier) {
  enum class Kind { kMissing, kDirectory, kLink, kFile };
  std::unordered_map<std::string, Kind> kinds;
  for (const Entry& entry : entries) {
    for (std::size_t count = 1; count <= entry.parts.size(); ++count) {
      if (count == 1 && entry.parts[0] == earlier) break;
      const std::string relative = relativeText(entry.parts, count);
      const std::string shown = joinBelow(shownDestination, relative);
      auto [known, fresh] = kinds.try_emplace(relative, Kind::kMissing);
      if (fresh) {
        struct stat status {};
        if (::fstatat(destination, relative.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT) return writeFailure(shown, errno);
        } else {
          known->second = S_ISLNK(status.st_mode)   ? Kind::kLink
                          : S_ISDIR(status.st_mode) ? Kind::kDirectory
                                                    : Kind::kFile;
        }
      }
      const Kind kind = known->second;
      if (kind == Kind::kMissing) break;
      if (kind == Kind::kLink) return throughSymbolicLink(entry.name, shown);
      const bool wantsDirectory = count < entry.parts.size() || entry.directory;
      if (wantsDirectory && kind != Kind::kDirectory) return writeFailure(shown, ENOTDIR);
      if (!wantsDirectory && kind == Kind::kDirectory) return writeFailure(shown, EISDIR);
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
  TreeWriter(int root, std::string shownRoot) : root_(root), shownRoot_(std::move(shownRoot)) {}

  // The directory of the first `count` parts, made where missing. The
  // descriptor stays valid until the next call.
  util::Result<int> Directory(const std::vector<std::string>& parts, std::size_t count) {
    if (count == 0) return root_;
    std::string relative = relativeText(parts, count);
    if (const auto found = open_.find(relative); found != open_.end()) {
      return found->second.get();
    }
    const util::Result<int> parent = Directory(parts, count - 1);
    if (!parent) return parent;
    auto directory = MakeDirectoryAt(*parent, parts[count - 1], kDirectoryMode);
    if (!directory) {
      return writeFailure(Shown(relative),
                          directory.error() == ELOOP ? ENOTDIR : directory.error());
    }
    if (open_.size() >= kMaxOpenDirectories) open_.clear();
    const int fd = directory->get();
    open_.emplace(std::move(relative), std::move(*directory));
    return fd;
  }

  std::string Shown(const std::string& relative) const { return joinBelow(shownRoot_, relative); }

 private:
  int root_;
  std::string shownRoot_;
  std::unordered_map<std::string, FileDescriptor> open_;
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

// Streams one file entry into place, its CRC checked by the reader and its
// length by the size the archive declares: no byte beyond it is written.
util::Status extractFile(zip_t* archive, const Entry& entry, const std::string& zipFilename,
                         TreeWriter& tree, std::vector<char>& buffer) {
  const EntryData data(zip_fopen_index(archive, entry.index, 0));
  if (!data) return readFailure(zipFilename, zip_strerror(archive));
  const util::Result<int> parent = tree.Directory(entry.parts, entry.parts.size() - 1);
  if (!parent) return std::unexpected(parent.error());
  const std::string shown = tree.Shown(relativeText(entry.parts, entry.parts.size()));
  FileDescriptor file(::openat(*parent, entry.parts.back().c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, entry.mode));
  if (!file) return writeFailure(shown, errno);
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(data.get(), buffer.data(), buffer.size());
    if (got < 0) return readFailure(zipFilename, zip_file_strerror(data.get()));
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    if (written > entry.size) return sizeMismatch(entry.name);
    if (auto status = writeAll(file.get(), buffer.data(), static_cast<std::size_t>(got), shown);
        !status) {
      return status;
    }
  }
  // The reader finds a short entry itself; this holds without it too.
  if (written != entry.size) return sizeMismatch(entry.name);
  if (file.Close() != 0) return writeFailure(shown, errno);
  return {};
}

util::Status extractAll(zip_t* archive, const std::vector<Entry>& entries,
                        const std::string& zipFilename, TreeWriter& tree) {
  std::vector<char> buffer(kCopyBufferBytes);
  for (const Entry& entry : entries) {
    if (entry.directory) {
      if (auto made = tree.Directory(entry.parts, entry.parts.size()); !made) {
        return std::unexpected(made.error());
      }
      continue;
    }
    if (auto written = extractFile(archive, entry, zipFilename, tree, buffer); !written) {
      return written;
    }
  }
  return {};
}

// ---- Moving into place -----------------------------------------------------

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

// Moves everything in `from` into `to`: what `to` lacks is renamed into it
// whole, directories present in both are merged, and files replace files
// of the same name. `relative` is the path of both below the destination.
util::Status moveInto(int from, int to, const std::string& shownDestination,
                      const std::string& relative) {
  auto names = namesIn(from, joinBelow(shownDestination, relative));
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const std::string shown = joinBelow(shownDestination, path);
    struct stat source {};
    if (::fstatat(from, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
      return writeFailure(shown, errno);
    }
    struct stat target {};
    if (::fstatat(to, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return writeFailure(shown, errno);
      if (::renameat(from, name.c_str(), to, name.c_str()) != 0) return writeFailure(shown, errno);
      continue;
    }
    if (S_ISLNK(target.st_mode)) return writeFailure(shown, ELOOP);
    if (S_ISDIR(source.st_mode) != S_ISDIR(target.st_mode)) {
      return writeFailure(shown, S_ISDIR(source.st_mode) ? ENOTDIR : EISDIR);
    }
    if (!S_ISDIR(source.st_mode)) {
      if (::renameat(from, name.c_str(), to, name.c_str()) != 0) return writeFailure(shown, errno);
      continue;
    }
    const auto inner = OpenDirectoryAt(from, name);
    if (!inner) return writeFailure(shown, inner.error());
    const auto outer = OpenDirectoryAt(to, name);
    if (!outer) return writeFailure(shown, outer.error() == ELOOP ? ENOTDIR : outer.error());
    if (auto moved = moveInto(inner->get(), outer->get(), shownDestination, path); !moved) {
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

// Makes the work directory, private to the user, in the destination.
util::Result<std::string> makeWorkDirectory(int destination, const std::string& shown) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    std::string name = std::string(kWorkPrefix) + suffix;
    if (::mkdirat(destination, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return writeFailure(shown, errno);
  }
  return writeFailure(shown, EEXIST);
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Takes the earlier extraction `name` out of the destination, into the work
// directory, as one rename (a symbolic link is moved as a link). True when
// something was there.
util::Result<bool> setEarlierAside(int destination, int work, const std::string& name,
                                   const std::string& shown) {
  struct stat status {};
  if (::fstatat(destination, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return removeFailure(shown, errno);
  }
  if (::renameat(destination, name.c_str(), work, kWorkEarlier) != 0) {
    return removeFailure(shown, errno);
  }
  return true;
}

}  // namespace

util::Status unzip(const std::string& zipFilename, const std::string& destPath) {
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
  int openError = 0;
  const Archive archive(zip_open(zipFilename.c_str(), ZIP_RDONLY, &openError));
  if (!archive) return readFailure(zipFilename, zipErrorText(openError));

  auto entries =
      planEntries(archive.get(), zipFilename, static_cast<std::uint64_t>(archiveStatus.st_size));
  if (!entries) return std::unexpected(std::move(entries).error());
  const std::optional<std::string> earlier = earlierExtraction(zipFilename, destination);

  auto opened = openDestination(destination);
  if (!opened) return std::unexpected(std::move(opened).error());
  FileDescriptor destinationFd = std::move(*opened);
  std::vector<std::string> madeDirectories;
  // Undoes everything done so far: the work directory and the directories
  // made for the destination go.
  const auto undo = [&](const std::string& workName) {
    if (!workName.empty()) removeTree(joinBelow(destination, workName));
    for (auto made = madeDirectories.rbegin(); made != madeDirectories.rend(); ++made) {
      ::rmdir(made->c_str());
    }
  };
  if (destinationFd) {
    if (auto clear = checkDestination(destinationFd.get(), destination, *entries, earlier);
        !clear) {
      return clear;
    }
  } else {
    auto created = createDestination(destination, madeDirectories);
    if (!created) {
      undo("");
      return std::unexpected(std::move(created).error());
    }
    destinationFd = std::move(*created);
  }

  auto workName = makeWorkDirectory(destinationFd.get(), destination);
  if (!workName) {
    undo("");
    return std::unexpected(std::move(workName).error());
  }
  const auto work = OpenDirectoryAt(destinationFd.get(), *workName);
  const auto tree = work ? MakeDirectoryAt(work->get(), kWorkTree, kDirectoryMode)
                         : std::expected<FileDescriptor, int>(std::unexpect, work.error());
  if (!tree) {
    undo(*workName);
    return writeFailure(destination, tree.error());
  }

  TreeWriter writer(tree->get(), destination);
  if (auto extracted = extractAll(archive.get(), *entries, zipFilename, writer); !extracted) {
    undo(*workName);
    return extracted;
  }

  bool setAside = false;
  if (earlier) {
    auto moved = setEarlierAside(destinationFd.get(), work->get(), *earlier,
                                 joinBelow(destination, *earlier));
    if (!moved) {
      undo(*workName);
      return std::unexpected(std::move(moved).error());
    }
    setAside = *moved;
  }
  if (auto moved = moveInto(tree->get(), destinationFd.get(), destination, ""); !moved) {
    // Puts the earlier extraction back where nothing took its place; kept
    // in the work directory otherwise.
    if (setAside && ::renameat2(work->get(), kWorkEarlier, destinationFd.get(), earlier->c_str(),
                                RENAME_NOREPLACE) != 0) {
      return moved;
    }
    undo(*workName);
    return moved;
  }
  removeTree(joinBelow(destination, *workName));
  return {};
}

}  // namespace oxtel::plugin::archive
