#include "host/common/file_helpers/file_helpers.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "util/os/file_names.h"
#include "util/os/file_system.h"

namespace oxtel::host::file_helpers {
namespace {

namespace os = util::os;

// Where the last step of `path` starts (after the root and any separator).
std::size_t LastStepStart(std::string_view path) {
  const std::size_t root = os::PathRootLength(path);
  std::size_t start = path.size();
  while (start > root && !os::IsPathSeparator(path[start - 1])) --start;
  return start;
}

// The directory that holds `path`'s last step, in the separators it was
// written with: "." for a bare name, the root for a step at the root.
std::string DirectoryOf(const std::string& path) {
  const std::size_t root = os::PathRootLength(path);
  const std::size_t start = LastStepStart(path);
  if (start <= root) return root > 0 ? path.substr(0, root) : ".";
  return path.substr(0, start - 1);
}

std::string BaseNameOf(const std::string& path) { return path.substr(LastStepStart(path)); }

bool IsDirectory(const std::string& path) {
  const auto info = os::Files().Stat(path, os::Links::kFollow);
  return info && info->type == os::FileType::kDirectory;
}

// The file a symbolic link at `path` names, so that replacing it keeps the
// link; `path` itself otherwise (also for a link that leads nowhere).
std::string ResolveLink(const std::string& path) {
  os::FileSystem& files = os::Files();
  const auto info = files.Stat(path, os::Links::kDoNotFollow);
  if (!info || info->type != os::FileType::kSymbolicLink) return path;
  auto resolved = files.RealPath(path);
  return resolved ? std::move(*resolved) : path;
}

// The part of the target's name that goes into the temporary name: a name
// near the system's limit of 255 bytes still leaves room for the rest.
constexpr std::size_t kMaxNameInTemporary = 200;

// ".<name>.<tag>-": the temporary names of one target, before the six
// characters CreateTemporary chooses.
std::string TemporaryStem(const std::string& target, std::string_view tag) {
  // Appended rather than "." + ...: g++ 12 at -O3 warns (-Wrestrict) about
  // the inlined insertion at the front.
  std::string stem = ".";
  stem += std::string_view(BaseNameOf(target)).substr(0, kMaxNameInTemporary);
  stem += '.';
  stem += tag;
  stem += '-';
  return stem;
}

// Whether the open `file` is the one `path` names (not a link to it).
bool StillNamed(os::FileSystem& files, const os::Handle& file, const std::string& path) {
  const auto held = files.Info(file);
  const auto named = files.Stat(path, os::Links::kDoNotFollow);
  return held && named && held->SameFile(*named);
}

// Removes the temporary files of a target that no process holds: their
// writer died before it could remove them. A name that meanwhile leads to
// another file is left alone.
void RemoveAbandonedTemporaries(const std::string& directory, const std::string& stem) {
  os::FileSystem& files = os::Files();
  const auto names = files.List(directory);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(stem) || name.size() != stem.size() + 6) continue;
    const std::string path = directory + "/" + name;
    const auto file = files.Open(path, {.follow_link = false, .nonblocking = true});
    if (!file) continue;
    const auto locked = files.Lock(*file, os::LockWait::kTry);
    if (!locked || !*locked) continue;
    const auto held = files.Info(*file);
    if (held && held->type == os::FileType::kRegular && StillNamed(files, *file, path)) {
      (void)files.Remove(path);
    }
  }
}

// Creates and locks a new temporary file named `stem` + six characters in
// `directory`; the name is stored in `temporary`. A cleaner may take a file
// between its creation and the lock: then the name no longer leads to it,
// and another is made.
os::Result<os::Handle> CreateLockedTemporary(const std::string& directory, const std::string& stem,
                                             std::string& temporary) {
  os::FileSystem& files = os::Files();
  for (int attempt = 0; attempt < 8; ++attempt) {
    OXTEL_TRY_ASSIGN(auto created, files.CreateTemporary(directory, stem));
    temporary = std::move(created.path);
    const auto locked = files.Lock(created.handle, os::LockWait::kWait);
    if (locked && StillNamed(files, created.handle, temporary)) {
      return std::move(created.handle);
    }
  }
  temporary.clear();
  return os::Fail(os::ErrorFromNumber(EAGAIN));
}

// Flushes the entries of `directory` to the disk, so that a rename or link
// in it survives a crash; a directory that cannot be flushed still holds the
// complete new file.
void SyncDirectory(const std::string& directory) {
  os::FileSystem& files = os::Files();
  if (auto parent = files.Open(directory, {.directory = true})) (void)files.Sync(*parent);
}

}  // namespace

bool FileExists(const std::string& path) {
  return static_cast<bool>(os::Files().Stat(path, os::Links::kFollow));
}

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += kept[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (const std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? "" : CleanPath(joined);
}

std::expected<std::string, ReadError> ReadWholeFile(const std::string& path) {
  os::FileSystem& files = os::Files();
  auto file = files.Open(path, {});
  if (!file) {
    // Not a directory: a step of the path is a file, so no file can be
    // there either.
    const os::ErrorKind kind = file.error().kind;
    return std::unexpected(
        ReadError{kind == os::ErrorKind::kNotFound || kind == os::ErrorKind::kNotADirectory,
                  os::PathError("open", path, file.error())});
  }
  // Reads straight into the result, sized from the file's length (one byte
  // more, to see the end without growing); files that do not tell their
  // length (pipes, /proc) grow it as they go.
  const auto info = files.Info(*file);
  const bool sized = info && info->type == os::FileType::kRegular && info->size > 0;
  std::string content(sized ? static_cast<std::size_t>(info->size) + 1 : 4096, '\0');
  std::size_t used = 0;
  while (true) {
    if (used == content.size()) content.resize(content.size() * 2);
    const auto got = files.Read(*file, content.data() + used, content.size() - used);
    if (!got) return std::unexpected(ReadError{false, os::PathError("read", path, got.error())});
    if (*got == 0) {
      content.resize(used);
      return content;
    }
    used += *got;
  }
}

std::expected<void, MakeDirectoriesError> MakeDirectories(const std::string& path, unsigned mode,
                                                          std::vector<std::string>* made) {
  if (IsDirectory(path)) return {};
  const std::string parent = DirectoryOf(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto parents = MakeDirectories(parent, mode, made); !parents) return parents;
  }
  if (auto created = os::Files().MakeDirectory(path, mode); !created) {
    os::Error error = std::move(created.error());
    // Lost a race with another creator, or the last element was "..".
    if (error.kind == os::ErrorKind::kExists && IsDirectory(path)) return {};
    std::string message = os::PathError("mkdir", path, error);
    return std::unexpected(MakeDirectoriesError{path, std::move(error), std::move(message)});
  }
  if (made != nullptr) made->push_back(path);
  return {};
}

AtomicFile::AtomicFile(std::string target, Options options)
    : target_(std::move(target)), options_(std::move(options)) {}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  file_ = os::Handle();
  if (!temporary_.empty()) (void)os::Files().Remove(temporary_);
  temporary_.clear();
  guard_.reset();
}

util::Status AtomicFile::Failure(std::string_view operation, const os::Error& error) const {
  if (options_.describe) return util::Fail(options_.describe(operation, error));
  return util::Fail(os::PathFailure(operation, target_, error));
}

util::Status AtomicFile::Open() {
  Discard();
  const std::string directory = DirectoryOf(target_);
  const std::string stem = TemporaryStem(target_, options_.tag);
  RemoveAbandonedTemporaries(directory, stem);
  auto created = CreateLockedTemporary(directory, stem, temporary_);
  if (!created) {
    temporary_.clear();
    return Failure("open", created.error());
  }
  file_ = std::move(*created);
  guard_.emplace(temporary_);
  if (auto chmod = os::Files().SetPermissions(file_, options_.mode); !chmod) {
    Discard();
    return Failure("chmod", chmod.error());
  }
  return {};
}

util::Status AtomicFile::Write(std::string_view data) {
  if (auto written = os::Files().Write(file_, data); !written) {
    return Failure("write", written.error());
  }
  return {};
}

util::Status AtomicFile::Commit(const std::function<util::Status(const std::string& path)>& check) {
  if (!is_open()) {
    if (auto opened = Open(); !opened) return opened;
  }
  os::FileSystem& files = os::Files();
  util::Status status;
  // Holds the lock from the close until the rename is done, so that no
  // cleaner takes the file on the way.
  auto lock = files.Duplicate(file_);
  if (!lock) status = Failure("open", lock.error());
  if (status && options_.sync) {
    if (auto synced = files.Sync(file_); !synced) status = Failure("sync", synced.error());
  }
  if (auto closed = files.Close(file_); !closed && status) {
    status = Failure("close", closed.error());
  }
  if (status && check) status = check(temporary_);
  if (status) {
    if (auto renamed = files.Rename(temporary_, target_, os::RenameMode::kReplace); !renamed) {
      status = Failure("rename", renamed.error());
    }
  }
  if (!status) {
    Discard();
    return status;
  }
  temporary_.clear();
  guard_.reset();
  (void)files.Close(*lock);
  // The rename itself must survive a crash too.
  if (options_.sync) SyncDirectory(DirectoryOf(target_));
  return {};
}

util::Status WriteFileAtomic(const std::string& path, std::string_view content,
                             unsigned new_file_mode, unsigned new_directory_mode) {
  const std::string target = ResolveLink(path);
  unsigned mode = new_file_mode;
  if (const auto existing = os::Files().Stat(target, os::Links::kFollow)) {
    mode = existing->permissions;
  } else if (auto made = MakeDirectories(DirectoryOf(target), new_directory_mode); !made) {
    return util::Fail(made.error().message);
  }
  AtomicFile file(target, {.tag = "tmp",
                           .mode = mode,
                           .sync = true,
                           .describe = [&path](std::string_view operation, const os::Error& error) {
                             return os::PathError(operation, path, error);
                           }});
  if (auto opened = file.Open(); !opened) return opened;
  if (auto written = file.Write(content); !written) return written;
  return file.Commit();
}

util::Result<bool> CreateFileExclusive(const std::string& path, std::string_view content,
                                       unsigned new_file_mode, unsigned new_directory_mode) {
  const std::string directory = DirectoryOf(path);
  if (auto made = MakeDirectories(directory, new_directory_mode); !made) {
    return util::Fail(made.error().message);
  }
  os::FileSystem& files = os::Files();
  auto created = files.CreateTemporary(directory, "." + BaseNameOf(path) + ".new-");
  if (!created) return util::Fail(os::PathFailure("open", path, created.error()));
  const std::string temporary = std::move(created->path);
  os::Handle& file = created->handle;

  util::Status status;
  const auto fail = [&](std::string_view operation, const os::Error& error) {
    if (status) status = util::Fail(os::PathFailure(operation, path, error));
  };
  if (auto chmod = files.SetPermissions(file, new_file_mode); !chmod) fail("chmod", chmod.error());
  if (status) {
    if (auto written = files.Write(file, content); !written) fail("write", written.error());
  }
  if (status) {
    if (auto synced = files.Sync(file); !synced) fail("sync", synced.error());
  }
  if (auto closed = files.Close(file); !closed) fail("close", closed.error());
  bool created_here = false;
  if (status) {
    // A hard link is made only when no file of that name exists, so the
    // complete content appears at once or not at all. File systems without
    // hard links get a rename that refuses to replace.
    auto linked = files.Link(temporary, path);
    if (linked) {
      created_here = true;
    } else if (linked.error().kind != os::ErrorKind::kExists) {
      auto renamed = files.Rename(temporary, path, os::RenameMode::kNoReplace);
      if (renamed) return true;
      if (renamed.error().kind != os::ErrorKind::kExists) fail("link", renamed.error());
    }
  }
  (void)files.Remove(temporary);
  if (!status) return util::Fail(status.error());
  if (created_here) SyncDirectory(directory);
  return created_here;
}

}  // namespace oxtel::host::file_helpers
