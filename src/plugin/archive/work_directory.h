// The directories of an extraction: the destination, opened or made, and
// the work directory inside it where the new tree is written before it
// moves into place, guarded against terminating signals and swept when a
// killed run left it behind.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/os/error.h"
#include "util/os/handle.h"
#include "util/os/signal_cleanup.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// The mode of every directory an extraction makes in the destination.
inline constexpr unsigned kDirectoryMode = 0755;

// Inside the work directory: the entries as written, the new manifest, the
// earlier extraction once it is set aside, and the other files set aside.
inline constexpr char kWorkTree[] = "tree";
inline constexpr char kWorkManifest[] = "manifest";
inline constexpr char kWorkEarlier[] = "earlier";
inline constexpr char kWorkOld[] = "old";

// A directory handle that several owners (the renames of a journal) keep
// open.
using SharedDirectory = std::shared_ptr<util::os::Handle>;
SharedDirectory Share(util::os::Handle directory);

// The directory `name` in `parent`, opened for reading without following a
// symbolic link: a link there fails as a file does, with kNotADirectory.
util::os::Result<util::os::Handle> OpenDirectoryIn(const util::os::Handle& parent,
                                                   const std::string& name);

// Makes the directory `name` in `parent` with `mode` (less the umask) unless
// something of that name exists, then opens it as OpenDirectoryIn does.
util::os::Result<util::os::Handle> MakeDirectoryIn(const util::os::Handle& parent,
                                                   const std::string& name, unsigned mode);

// The names in the directory `directory`, "." and ".." left out; the
// failure names `shown`.
util::Result<std::vector<std::string>> NamesIn(const util::os::Handle& directory,
                                               const std::string& shown);

// Whether `name` exists in `directory` (a symbolic link counts, whatever it
// names).
bool Exists(const util::os::Handle& directory, const std::string& name);

// The destination, opened (following a symbolic link that names it, the
// user's choice), or an empty handle when it does not exist.
util::Result<util::os::Handle> OpenDestination(const std::string& destination);

// Creates the destination and its missing parents with kDirectoryMode,
// adding each directory made to `made`, outermost first, and opens it.
util::Result<util::os::Handle> CreateDestination(const std::string& destination,
                                                 std::vector<std::string>& made);

// ".oxtel-unzip-<name>.": the names of the work directories for the SDK
// name `earlier` (its first 200 bytes; none gives ".oxtel-unzip-."), before
// their 16 random hexadecimal digits. No entry's top-level name starts with
// "." so none can meet them.
std::string WorkStem(const std::optional<std::string>& earlier);

// Removes the work directories named by `stem` in the directory open as
// `destination` that no process holds locked: their run was killed before
// it could remove them. Best effort.
void SweepAbandoned(const util::os::Handle& destination, const std::string& stem);

// A work directory in the destination: its name, its handle (which
// holds the lock that keeps sweeps away for as long as it is open), and the
// guard that removes it on a terminating signal.
struct WorkDirectory {
  std::string name;
  SharedDirectory directory;
  std::optional<util::os::RemoveTreeOnSignal> guard;
};

// Makes a new work directory `stem` + random digits in `destination`, mode
// 0700, guarded from the moment it exists and locked; one that a sweep took
// between its making and its lock is given up for another. The failure
// names `shown`; `work.guard` may still be set then, and `work.name` is set
// only on success.
util::Status MakeWorkDirectory(const util::os::Handle& destination, const std::string& shown,
                               const std::string& stem, WorkDirectory& work);

}  // namespace oxtel::plugin::archive
