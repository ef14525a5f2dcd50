// The terminating signals and the handler's removals on POSIX systems. The
// removal walk reads directories with getdents64 (Linux): readdir may
// allocate, which a signal handler must not.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "util/os/handle_access_posix.h"
#include "util/os/signals.h"

namespace oxtel::util::os {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

#if defined(PATH_MAX) && defined(NAME_MAX)
static_assert(kMaxGuardedPathBytes == PATH_MAX && kMaxGuardedNameBytes == NAME_MAX);
#endif
static_assert(sizeof(off64_t) == sizeof(std::int64_t));
static_assert(alignof(dirent64) <= 8);

// Only InstallTerminationHandlers and RestoreTerminationHandlers touch
// these, serialised by their caller.
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};

// The walk keeps one directory open and climbs back through "..": memory
// does not grow with the depth, and it uses only calls that a signal
// handler may make. Each directory's entries are unlinked; a directory that
// is not empty is gone into, and on the way back the listing resumes at it,
// now removed once, and goes past it if it still is not empty. A run that
// removed something but could not remove the top starts over, for file
// systems whose listing positions move as entries go.
void removeTree(int parent, const char* name, RemovalSpace& space) {
  for (;;) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOTDIR || errno == ELOOP) ::unlinkat(parent, name, 0);
      return;
    }
    std::size_t depth = 0;
    std::size_t removed = 0;
    bool came_up = false;
    space.resume[0] = 0;
    for (;;) {
      ::lseek64(fd, space.resume[depth], SEEK_SET);
      off64_t position = space.resume[depth];
      bool descended = false;
      bool first = true;
      for (;;) {
        const ssize_t got = ::getdents64(fd, space.listing.data(), space.listing.size());
        if (got <= 0) break;
        for (ssize_t at = 0; at < got && !descended;) {
          const auto* entry = reinterpret_cast<const dirent64*>(space.listing.data() + at);
          at += entry->d_reclen;
          const off64_t start = position;
          position = entry->d_off;
          const char* entry_name = entry->d_name;
          if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
          const bool returned_to = came_up && first;
          first = false;
          if (entry->d_type != DT_DIR && ::unlinkat(fd, entry_name, 0) == 0) {
            ++removed;
            continue;
          }
          if (::unlinkat(fd, entry_name, AT_REMOVEDIR) == 0) {
            ++removed;
            continue;
          }
          if ((errno != ENOTEMPTY && errno != EEXIST) || returned_to ||
              depth + 1 >= kMaxRemovalDepth) {
            continue;
          }
          const int child =
              ::openat(fd, entry_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (child < 0) continue;
          space.resume[depth] = start;
          ::close(fd);
          fd = child;
          space.resume[++depth] = 0;
          descended = true;
        }
        if (descended) break;
      }
      came_up = false;
      if (descended) continue;
      if (depth == 0) break;
      const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      if (up < 0) return;
      fd = up;
      --depth;
      came_up = true;
    }
    ::close(fd);
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY || removed == 0) return;
  }
}

}  // namespace

void InstallTerminationHandlers(TerminationHandler handler) {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    if (ignored) continue;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = 0;
    installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
  }
}

void RestoreTerminationHandlers() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

void EndBySignal(int signal_number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

KeptDirectory KeepForSignalHandler(const Handle& directory) {
  const int copy = ::fcntl(HandleAccess::Of(directory), F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? kNoKeptDirectory : copy;
}

void CloseKept(KeptDirectory directory) {
  if (directory != kNoKeptDirectory) ::close(directory);
}

void RemoveTreeSignalSafe(KeptDirectory parent, const char* name, RemovalSpace& space) {
  removeTree(parent, name, space);
}

void RemoveTreeSignalSafe(const Handle& parent, const char* name, RemovalSpace& space) {
  removeTree(HandleAccess::Of(parent), name, space);
}

void RemoveFileSignalSafe(const char* path) { ::unlink(path); }

}  // namespace oxtel::util::os
