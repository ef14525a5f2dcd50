// File-system steps shared by every store of configuration files and the
// extraction of archives: paths, whole-file reads that tell a missing file
// apart, the program's one `mkdir -p`, and writes that never leave a partly
// written file behind. Every step goes through
// util::os::Files(), so a test's wrapper sees it.
//
// Error texts name the operation, the path and the system's reason in lower
// case, e.g. "open /home/u/.cirrova/config.json: permission denied"
// (util::os::PathError).
#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/os/error.h"
#include "util/os/handle.h"
#include "util/os/signal_cleanup.h"
#include "util/result.h"

namespace oxtel::host::file_helpers {

// True when the file system can report the attributes of `path` (it exists
// and every directory on the way is searchable); false on any error.
bool FileExists(const std::string& path);

// The lexically shortest path equal to `path`: repeated separators and "."
// elements removed, ".." elements resolved against the element before them.
// The empty path cleans to ".".
std::string CleanPath(std::string_view path);

// The non-empty `elements` joined with "/" and cleaned; "" when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> elements);

struct ReadError {
  bool not_found = false;  // the file, or a directory on its way, does not exist (or is a file)
  std::string message;
};

// The whole content of `path`.
std::expected<std::string, ReadError> ReadWholeFile(const std::string& path);

struct MakeDirectoriesError {
  std::string path;  // the directory that could not be made
  util::os::Error error;
  std::string message;  // "mkdir <path>: <system text>"
};

// The program's one `mkdir -p`: creates `path` and any missing parents with
// `mode` (less the umask), following symbolic links on the way. Succeeds
// when `path` already is a directory; a file (or a link leading nowhere)
// where a directory belongs fails with kExists at that place. With `made`,
// each directory this call created is appended to it, outermost first, so
// that a caller can remove them again, innermost first.
std::expected<void, MakeDirectoriesError> MakeDirectories(const std::string& path, unsigned mode,
                                                          std::vector<std::string>* made = nullptr);

// The program's one write-then-rename: a file written in pieces that appears
// at `target` only when Commit renames it there, complete. The pieces go to
// a temporary file ".<target's name>.<tag>-XXXXXX" beside the target (the
// name cut to 200 bytes), so that the rename is atomic. Its writer holds an
// flock on it until it is renamed or removed; one that no process holds was
// left by a writer that died (SIGKILL, a crash, a power cut), and the next
// Open for the same target and tag removes it. A terminating signal (SIGINT,
// SIGTERM, SIGHUP) removes it before the process ends (util::os::RemoveOnSignal),
// and so does the destruction of an AtomicFile that was not committed.
class AtomicFile {
 public:
  struct Options {
    std::string tag = "tmp";  // the temporary name's ".<tag>-" part
    unsigned mode = 0600;     // the permission bits of the new file
    bool sync = false;        // flush the file, then the rename, to the disk
    // The error text of a failed step: `operation` is "open", "chmod",
    // "write", "sync", "close" or "rename"; util::os::PathError(operation,
    // target, error) when unset.
    std::function<std::string(std::string_view operation, const util::os::Error& error)> describe;
  };

  AtomicFile(std::string target, Options options);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool is_open() const { return static_cast<bool>(file_); }

  // Removes the abandoned temporary files of the target, then creates and
  // locks a new one with the options' mode. The directory must exist.
  util::Status Open();
  // Appends `data`.
  util::Status Write(std::string_view data);
  // Opens the file first when it is not open, passes its path to `check`
  // (when set), then renames it over the target. An error of `check` is the
  // error as it is; on any failure the temporary file is removed and the
  // target stays as it was.
  util::Status Commit(const std::function<util::Status(const std::string& path)>& check = {});

 private:
  util::Status Failure(std::string_view operation, const util::os::Error& error) const;
  void Discard();

  std::string target_;
  Options options_;
  std::string temporary_;
  util::os::Handle file_;
  std::optional<util::os::RemoveOnSignal> guard_;
};

// Replaces the content of `path` with `content` so that every reader sees
// either the old or the new content, and the new content is on disk when this
// returns: an AtomicFile with flushing (tag "tmp"). A missing directory
// is created with `new_directory_mode`; a new file gets `new_file_mode`, an
// existing one keeps its permission bits. A symbolic link at `path` is
// followed, so the file it names is replaced and the link stays.
// On failure `path` is unchanged and no temporary file is left.
util::Status WriteFileAtomic(const std::string& path, std::string_view content,
                             unsigned new_file_mode = 0600, unsigned new_directory_mode = 0700);

// Creates `path` holding `content` only when no file of that name exists at
// that moment: true when it was created, false when a file was already there
// (which is left untouched). The content appears whole or not at all; a
// missing directory is created with `new_directory_mode`, the file gets
// `new_file_mode`. On failure no temporary file is left.
util::Result<bool> CreateFileExclusive(const std::string& path, std::string_view content,
                                       unsigned new_file_mode = 0600,
                                       unsigned new_directory_mode = 0700);

}  // namespace oxtel::host::file_helpers
