// The signals that end the process when its user or the system asks it to
// (SIGINT, SIGTERM and SIGHUP on POSIX systems), caught so that what must
// not outlive the process can be removed first, and the removals that a
// signal handler may make. Everything marked async-signal-safe allocates
// nothing and takes no lock, so that a handler may call it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "util/os/handle.h"

namespace oxtel::util::os {

// The longest path that a handler's removal takes, in bytes with its
// terminating zero, and the longest name of one directory entry, in bytes:
// Linux's PATH_MAX and NAME_MAX, and as much as the program's own temporary
// files and work directories need on other systems.
inline constexpr std::size_t kMaxGuardedPathBytes = 4096;
inline constexpr std::size_t kMaxGuardedNameBytes = 255;

// A handler of the terminating signals; it receives the signal's number.
using TerminationHandler = void (*)(int signal_number);

// Makes `handler` the handler of every terminating signal that the process
// does not ignore (an ignored one stays ignored), with the other terminating
// signals blocked while it runs, so that one handler runs at a time; the
// dispositions before are kept for RestoreTerminationHandlers. Not
// thread-safe: the caller serialises it with RestoreTerminationHandlers.
void InstallTerminationHandlers(TerminationHandler handler);

// Puts back the dispositions that InstallTerminationHandlers replaced.
void RestoreTerminationHandlers();

// Async-signal-safe: gives `signal_number` its default action back,
// unblocks it on the calling thread and raises it again, which ends the
// process the way the signal ends it (a shell reports 128 + its number).
void EndBySignal(int signal_number);

// A directory kept open for a signal handler: a plain value that the
// handler can load from an atomic. kNoKeptDirectory is none.
using KeptDirectory = int;
inline constexpr KeptDirectory kNoKeptDirectory = -1;

// A second, independent handle on `directory` for a handler's removals;
// kNoKeptDirectory when none can be made. Not async-signal-safe.
KeptDirectory KeepForSignalHandler(const Handle& directory);
// Closes what KeepForSignalHandler kept; nothing for kNoKeptDirectory.
void CloseKept(KeptDirectory directory);

// The deepest level a removal walk goes down to.
inline constexpr std::size_t kMaxRemovalDepth = 4096;

// What one removal walk needs besides its one open directory: the listing
// buffer and, per level, where the listing goes on. About 48 KiB: a
// handler's is made in advance, never on its stack.
struct RemovalSpace {
  std::array<std::int64_t, kMaxRemovalDepth> resume{};
  alignas(8) std::array<char, 16 * 1024> listing{};
};

// Async-signal-safe: removes the directory `name` (one name, no "/") in
// `parent` with everything below it, never following a symbolic link (one
// at `name` is removed as a link; a file there is removed too), using
// `space`. Best effort: what cannot be removed stays, and so does what lies
// deeper than kMaxRemovalDepth levels. The memory used is the same however
// deep the tree is.
void RemoveTreeSignalSafe(KeptDirectory parent, const char* name, RemovalSpace& space);
// The same walk below a directory that `parent` holds.
void RemoveTreeSignalSafe(const Handle& parent, const char* name, RemovalSpace& space);

// Async-signal-safe: removes the name `path`, which is not a directory's.
// Best effort.
void RemoveFileSignalSafe(const char* path);

}  // namespace oxtel::util::os
