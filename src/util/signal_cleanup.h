// Removal of files that must not outlive an interrupted process: SIGINT
// (Ctrl-C), SIGTERM and SIGHUP end the process at once, and without this a
// half-written temporary file would stay behind.
#pragma once

#include <cstddef>
#include <string>

namespace oxtel::util {

// The most files guarded at one time; a guard beyond them guards nothing.
inline constexpr std::size_t kMaxSignalGuardedFiles = 8;

// While a guard lives, SIGINT, SIGTERM or SIGHUP removes its file and then
// ends the process the way the signal ends it by default (a shell reports
// status 128 + the signal's number). The handlers are installed with the
// first living guard and the earlier dispositions come back with the last
// one; a signal the process ignores stays ignored. The handler only unlinks
// paths prepared in advance and raises the signal again: it allocates
// nothing and takes no lock.
//
// Thread-safe; a guard may end on another thread than the one that made it.
class RemoveOnSignal {
 public:
  // Guards `path`, unless it is empty, longer than PATH_MAX - 1 bytes, or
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

}  // namespace oxtel::util
