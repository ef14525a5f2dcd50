#include "plugin/commands/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "plugin/i18n/i18n.h"

namespace oxtel::plugin::commands {

using i18n::T;

namespace {

// Entry names of this many bytes or more are refused (directories excepted).
constexpr std::size_t kMaxNameBytes = 150;
// Entry data is copied through one buffer of this size.
constexpr std::size_t kCopyBufferBytes = 256 * 1024;
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kDefaultFileMode = 0644;
// The MS-DOS attribute bit of a directory.
constexpr zip_uint32_t kDosDirectory = 0x10;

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

Failure outsideDestination(const std::string& name) {
  return util::Fail(i18n::TranslateMessage("{{.FILE}} points outside the destination directory",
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

std::string joinParts(const PathParts& path, std::size_t count) {
  std::string text = path.rooted ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += path.parts[i];
  }
  return text.empty() ? "." : text;
}

std::string joinParts(const PathParts& path) { return joinParts(path, path.parts.size()); }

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
// start at the root nor climb above its start. Empty text is the destination
// itself.
std::optional<std::string> entryRelativePath(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.starts_with('/')) return std::nullopt;
  PathParts parts = splitClean(name);
  if (!parts.parts.empty() && parts.parts.front() == "..") return std::nullopt;
  return parts.parts.empty() ? std::string() : joinParts(parts);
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

// ---- Entries ---------------------------------------------------------------

struct Entry {
  zip_uint64_t index = 0;
  std::string target;
  bool directory = false;
  mode_t mode = kDefaultFileMode;
};

// Directory or not, and the permission bits for a file: the Unix bits the
// archive records, without setuid, setgid and sticky; 0644 when it records
// none. A symbolic link entry becomes a plain file holding the link's target.
void readAttributes(zip_t* archive, Entry& entry, std::string_view name) {
  entry.directory = name.ends_with('/') || name.ends_with('\\');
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
// inside the destination, file names under the limit, file data readable.
util::Result<std::vector<Entry>> planEntries(zip_t* archive, const std::string& zipFilename,
                                             const std::string& destination) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return readFailure(zipFilename, zip_strerror(archive));
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (rawName == nullptr) return readFailure(zipFilename, zip_strerror(archive));
    const std::string name = rawName;
    Entry entry;
    entry.index = index;
    readAttributes(archive, entry, name);
    const std::optional<std::string> relative = entryRelativePath(name);
    if (!relative || (!entry.directory && relative->empty())) {
      return outsideDestination(name);
    }
    entry.target = joinBelow(destination, *relative);
    if (!entry.directory) {
      if (name.size() >= kMaxNameBytes) {
        return util::Fail(T("{{.FILE}} name is too long", {{"FILE", name}}));
      }
      const EntryData data(zip_fopen_index(archive, index, 0));
      if (!data) return readFailure(zipFilename, zip_strerror(archive));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// ---- Writing ---------------------------------------------------------------

// Creates directories with 0755, missing parents included, remembering the
// ones already made or found.
class DirectoryMaker {
 public:
  util::Status Make(const std::string& path) {
    if (known_.contains(path)) return {};
    if (::mkdir(path.c_str(), kDirectoryMode) != 0) {
      const int error = errno;
      if (error == ENOENT) {
        const std::size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
          if (auto made = Make(path.substr(0, slash)); !made) return made;
          if (::mkdir(path.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
            return writeFailure(path, errno);
          }
        } else {
          return writeFailure(path, error);
        }
      } else if (error != EEXIST) {
        return writeFailure(path, error);
      }
      struct stat status {};
      if (::stat(path.c_str(), &status) != 0) return writeFailure(path, errno);
      if (!S_ISDIR(status.st_mode)) return writeFailure(path, ENOTDIR);
    }
    known_.insert(path);
    return {};
  }

  util::Status MakeParent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return Make("/");
    return Make(path.substr(0, slash));
  }

 private:
  std::unordered_set<std::string> known_;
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

util::Status extractFile(zip_t* archive, const Entry& entry, const std::string& zipFilename,
                         std::vector<char>& buffer) {
  const EntryData data(zip_fopen_index(archive, entry.index, 0));
  if (!data) return readFailure(zipFilename, zip_strerror(archive));
  const int fd = ::open(entry.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, entry.mode);
  if (fd < 0) return writeFailure(entry.target, errno);
  util::Status status;
  for (;;) {
    const zip_int64_t got = zip_fread(data.get(), buffer.data(), buffer.size());
    if (got < 0) {
      status = readFailure(zipFilename, zip_file_strerror(data.get()));
      break;
    }
    if (got == 0) break;
    status = writeAll(fd, buffer.data(), static_cast<std::size_t>(got), entry.target);
    if (!status) break;
  }
  if (::close(fd) != 0 && status) status = writeFailure(entry.target, errno);
  return status;
}

// Removes a previous extraction at `path`, but only when it lies strictly
// below `destination`, is reached without symbolic links below the
// destination, and does not hold the archive. A symbolic link at `path`
// itself is removed as a link.
util::Status removePreviousExtraction(const std::string& path, const std::string& destination,
                                      const std::string& zipFilename) {
  const PathParts target = splitClean(path);
  const PathParts base = splitClean(destination);
  if (!strictlyBelow(target, base)) return {};
  const PathParts archive = absoluteParts(zipFilename);
  const PathParts absoluteTarget = absoluteParts(path);
  if (archive.parts == absoluteTarget.parts || strictlyBelow(archive, absoluteTarget)) return {};
  struct stat status {};
  for (std::size_t count = base.parts.size() + 1; count <= target.parts.size(); ++count) {
    if (::lstat(joinParts(target, count).c_str(), &status) != 0) return {};  // nothing there
    if (count < target.parts.size() && S_ISLNK(status.st_mode)) return {};
  }
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) {
    return util::Fail(i18n::TranslateMessage("Cannot remove {{.FILE}}: {{.Error}}",
                                             {{"FILE", path}, {"Error", error.message()}}));
  }
  return {};
}

}  // namespace

util::Status unzip(const std::string& zipFilename, const std::string& destPath) {
  const std::string destination = joinParts(splitClean(destPath));

  // An empty file would open as an empty archive; it is no archive at all.
  struct stat archiveStatus {};
  if (::stat(zipFilename.c_str(), &archiveStatus) == 0 && archiveStatus.st_size == 0) {
    return readFailure(zipFilename, zipErrorText(ZIP_ER_NOZIP));
  }
  int openError = 0;
  const Archive archive(zip_open(zipFilename.c_str(), ZIP_RDONLY, &openError));
  if (!archive) return readFailure(zipFilename, zipErrorText(openError));

  auto entries = planEntries(archive.get(), zipFilename, destination);
  if (!entries) return std::unexpected(std::move(entries).error());

  std::string stem = zipFilename;
  if (const std::size_t at = stem.find(".zip"); at != std::string::npos) stem.erase(at, 4);
  const std::string previous = joinParts(splitClean(destination + "/" + stem));
  if (auto removed = removePreviousExtraction(previous, destination, zipFilename); !removed) {
    return removed;
  }

  DirectoryMaker directories;
  std::vector<char> buffer(kCopyBufferBytes);
  for (const Entry& entry : *entries) {
    if (entry.directory) {
      if (auto made = directories.Make(entry.target); !made) return made;
      continue;
    }
    if (auto made = directories.MakeParent(entry.target); !made) return made;
    if (auto written = extractFile(archive.get(), entry, zipFilename, buffer); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace oxtel::plugin::commands
