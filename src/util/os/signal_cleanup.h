// Removal of files and directory trees that must not outlive an interrupted
// process: SIGINT (Ctrl-C), SIGTERM and SIGHUP end the process at once, and
// without this a half-written temporary file or work directory would stay
// behind. Steps that must not be cut in the middle hold the signals until
// they are done.
#pragma once

#include <cstddef>
#include <string>

#include "util/os/handle.h"

namespace oxtel::util::os {

// The most files and trees guarded at one time; a guard beyond them guards
// nothing.
inline constexpr std::size_t kMaxSignalGuardedFiles = 8;
inline constexpr std::size_t kMaxSignalGuardedTrees = 4;

// While a guard lives, SIGINT, SIGTERM or SIGHUP removes its file and then
// ends the process the way the signal ends it by default (a shell reports
// status 128 + the signal's number). The handlers are installed with the
// first living guard (of any kind below) and the earlier dispositions come
// back with the last one; a signal the process ignores stays ignored. The
// handler only removes what was prepared in advance (paths, directories
// held open) and raises the signal again: it allocates nothing and takes
// no lock. Guarded trees are removed before guarded files.
//
// Thread-safe; a guard may end on another thread than the one that made it.
class RemoveOnSignal {
 public:
  // Guards `path`, unless it is empty, longer than
  // kMaxGuardedPathBytes - 1 bytes, or
  // kMaxSignalGuardedFiles files are guarded already.
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  // Whether a signal would remove the file now.
  bool guarded() const { return slot_ >= 0; }
  // Stops guarding (the file was renamed or removed); no effect when the
  // guard guards nothing.
  void Release();

 private:
  int slot_ = -1;
};

// Like RemoveOnSignal, for the directory `name` in the directory `parent`,
// removed with everything below it (RemoveTreeAt).
class RemoveTreeOnSignal {
 public:
  // Guards `name` (one file name, no "/") in `parent`, on which the guard
  // keeps a handle of its own, unless the name is empty or longer than
  // kMaxGuardedNameBytes bytes, or
  // kMaxSignalGuardedTrees trees are guarded already.
  RemoveTreeOnSignal(const os::Handle& parent, const std::string& name);
  ~RemoveTreeOnSignal();
  RemoveTreeOnSignal(const RemoveTreeOnSignal&) = delete;
  RemoveTreeOnSignal& operator=(const RemoveTreeOnSignal&) = delete;

  bool guarded() const { return slot_ >= 0; }
  // Stops guarding; no effect when the guard guards nothing.
  void Release();

 private:
  int slot_ = -1;
};

// While one lives, SIGINT, SIGTERM and SIGHUP are held: the process goes on,
// and when the last one ends, a signal that arrived meanwhile takes effect
// as it would have (what is guarded then is removed, and the process ends).
// For steps that must be done whole, such as a series of renames that is
// undone otherwise. The first signal held is the one that takes effect.
class HoldTerminatingSignals {
 public:
  HoldTerminatingSignals();
  ~HoldTerminatingSignals();
  HoldTerminatingSignals(const HoldTerminatingSignals&) = delete;
  HoldTerminatingSignals& operator=(const HoldTerminatingSignals&) = delete;
};

// Removes the directory `name` in the directory `parent` with everything
// below it, never following a symbolic link (one at `name` is
// removed as a link; a file there is removed too). Best effort: what cannot
// be removed stays. The memory used is the same however deep the tree is
// (trees deeper than 4,096 levels keep what lies below that depth). Not
// async-signal-safe itself (it allocates its listing buffer); the signal
// handler runs the same walk (RemoveTreeSignalSafe) on a buffer of
// its own.
void RemoveTreeAt(const os::Handle& parent, const std::string& name);

}  // namespace oxtel::util::os
