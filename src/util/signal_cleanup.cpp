#include "util/signal_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace oxtel::util {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// One guarded path. `state` is odd while the path is armed; every change of
// path or arming moves it on, so that a handler that read the path while it
// changed sees a different state afterwards and leaves it alone (a
// sequence lock whose reader is the handler). The characters are atomics so
// that the handler's reads never race in the language's sense. They are
// stored with release and loaded with acquire order: a handler (on any
// thread) that reads a character written after the state last moved on
// then sees that move when it loads the state again. This takes the place
// of the fences of the usual sequence lock, and orders the handler's reads
// within its own thread as well.
struct Slot {
  std::atomic<std::uint32_t> state{0};
  std::array<std::atomic<char>, PATH_MAX> path{};
};

// One guarded tree: a name in a directory held open by the slot.
struct TreeSlot {
  std::atomic<std::uint32_t> state{0};
  std::atomic<int> parent{-1};
  std::array<std::atomic<char>, NAME_MAX + 1> name{};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<char>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::array<Slot, kMaxSignalGuardedFiles> slots;
std::array<TreeSlot, kMaxSignalGuardedTrees> tree_slots;

// Holds, and the first signal that arrived while one lived.
std::atomic<int> holds{0};
std::atomic<int> held_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Guards the slots' ownership and the installed handlers; never taken by the
// handler.
std::mutex mutex;
std::array<bool, kMaxSignalGuardedFiles> taken{};
std::array<bool, kMaxSignalGuardedTrees> trees_taken{};
std::size_t living = 0;
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};

// ---- Removing a tree ---------------------------------------------------------

constexpr std::size_t kMaxRemovalDepth = 4096;

// What one removal walk needs besides its one open directory: a listing
// buffer and, per level, where the listing goes on after the directory
// gone into below it.
struct Removal {
  std::array<off64_t, kMaxRemovalDepth> resume{};
  alignas(dirent64) std::array<char, 16 * 1024> listing{};
};

// The walk keeps one directory open and climbs back through "..": memory
// does not grow with the depth, and it uses only calls that a signal
// handler may make. Each directory's entries are unlinked; a directory that
// is not empty is gone into, and on the way back the listing resumes at it,
// now removed once, and goes past it if it still is not empty. A run that
// removed something but could not remove the top starts over, for file
// systems whose listing positions move as entries go.
void removeTree(int parent, const char* name, Removal& removal) {
  for (;;) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOTDIR || errno == ELOOP) ::unlinkat(parent, name, 0);
      return;
    }
    std::size_t depth = 0;
    std::size_t removed = 0;
    bool came_up = false;
    removal.resume[0] = 0;
    for (;;) {
      ::lseek64(fd, removal.resume[depth], SEEK_SET);
      off64_t position = removal.resume[depth];
      bool descended = false;
      bool first = true;
      for (;;) {
        const ssize_t got = ::getdents64(fd, removal.listing.data(), removal.listing.size());
        if (got <= 0) break;
        for (ssize_t at = 0; at < got && !descended;) {
          const auto* entry = reinterpret_cast<const dirent64*>(removal.listing.data() + at);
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
          removal.resume[depth] = start;
          ::close(fd);
          fd = child;
          removal.resume[++depth] = 0;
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

// The handler's own walk state: one removal at a time, since the handler
// blocks the other terminating signals while it runs.
Removal handler_removal;

// ---- The handler ---------------------------------------------------------------

void removeGuarded() {
  for (TreeSlot& slot : tree_slots) {
    const std::uint32_t before = slot.state.load(std::memory_order_acquire);
    if ((before & 1U) == 0) continue;
    char name[NAME_MAX + 1];
    for (std::size_t i = 0; i < slot.name.size(); ++i) {
      name[i] = slot.name[i].load(std::memory_order_acquire);
      if (name[i] == '\0') break;
    }
    name[NAME_MAX] = '\0';
    const int parent = slot.parent.load(std::memory_order_acquire);
    if (slot.state.load(std::memory_order_relaxed) != before) continue;
    removeTree(parent, name, handler_removal);
  }
  for (Slot& slot : slots) {
    const std::uint32_t before = slot.state.load(std::memory_order_acquire);
    if ((before & 1U) == 0) continue;
    char path[PATH_MAX];
    for (std::size_t i = 0; i < slot.path.size(); ++i) {
      path[i] = slot.path[i].load(std::memory_order_acquire);
      if (path[i] == '\0') break;
    }
    path[PATH_MAX - 1] = '\0';
    if (slot.state.load(std::memory_order_relaxed) != before) continue;
    ::unlink(path);
  }
}

// Removes what is guarded, puts the default action back and raises the
// signal again, which ends the process as the signal would have.
void removeGuardedAndEnd(int signal_number) {
  removeGuarded();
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

extern "C" void onTerminatingSignal(int signal_number) {
  if (holds.load(std::memory_order_acquire) > 0) {
    int none = 0;
    held_signal.compare_exchange_strong(none, signal_number, std::memory_order_acq_rel);
    // Ended meanwhile: the hold's end may have missed it.
    if (holds.load(std::memory_order_acquire) > 0) return;
  }
  removeGuardedAndEnd(signal_number);
}

// With `mutex` held.
void installHandlers() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    if (ignored) continue;
    struct sigaction action {};
    action.sa_handler = onTerminatingSignal;
    // The others wait while one is handled, so that one removal runs at a
    // time.
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = 0;
    installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
  }
}

// With `mutex` held.
void restoreHandlers() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

// With `mutex` held.
void addLiving() {
  if (living++ == 0) installHandlers();
}

// With `mutex` held.
void removeLiving() {
  if (--living == 0) restoreHandlers();
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return;
  std::lock_guard lock(mutex);
  std::size_t index = 0;
  while (index < taken.size() && taken[index]) ++index;
  if (index == taken.size()) return;
  taken[index] = true;
  Slot& slot = slots[index];
  // The slot is disarmed (its state even) since its last release.
  for (std::size_t i = 0; i < path.size(); ++i) {
    slot.path[i].store(path[i], std::memory_order_release);
  }
  slot.path[path.size()].store('\0', std::memory_order_release);
  addLiving();
  slot.state.store(slot.state.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  slot_ = static_cast<int>(index);
}

RemoveOnSignal::~RemoveOnSignal() { Release(); }

void RemoveOnSignal::Release() {
  if (slot_ < 0) return;
  std::lock_guard lock(mutex);
  Slot& slot = slots[static_cast<std::size_t>(slot_)];
  slot.state.store(slot.state.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  taken[static_cast<std::size_t>(slot_)] = false;
  removeLiving();
  slot_ = -1;
}

RemoveTreeOnSignal::RemoveTreeOnSignal(int parent, const std::string& name) {
  if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string::npos) return;
  std::lock_guard lock(mutex);
  std::size_t index = 0;
  while (index < trees_taken.size() && trees_taken[index]) ++index;
  if (index == trees_taken.size()) return;
  const int copy = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  trees_taken[index] = true;
  TreeSlot& slot = tree_slots[index];
  for (std::size_t i = 0; i < name.size(); ++i) {
    slot.name[i].store(name[i], std::memory_order_release);
  }
  slot.name[name.size()].store('\0', std::memory_order_release);
  slot.parent.store(copy, std::memory_order_release);
  addLiving();
  slot.state.store(slot.state.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  slot_ = static_cast<int>(index);
}

RemoveTreeOnSignal::~RemoveTreeOnSignal() { Release(); }

void RemoveTreeOnSignal::Release() {
  if (slot_ < 0) return;
  std::lock_guard lock(mutex);
  TreeSlot& slot = tree_slots[static_cast<std::size_t>(slot_)];
  slot.state.store(slot.state.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  ::close(slot.parent.exchange(-1, std::memory_order_acq_rel));
  trees_taken[static_cast<std::size_t>(slot_)] = false;
  removeLiving();
  slot_ = -1;
}

HoldTerminatingSignals::HoldTerminatingSignals() {
  std::lock_guard lock(mutex);
  addLiving();
  holds.fetch_add(1, std::memory_order_acq_rel);
}

HoldTerminatingSignals::~HoldTerminatingSignals() {
  int signal_number = 0;
  {
    std::lock_guard lock(mutex);
    if (holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      signal_number = held_signal.exchange(0, std::memory_order_acq_rel);
    }
    if (signal_number == 0) removeLiving();
  }
  // The handlers stay installed: nothing may run between this and the end.
  if (signal_number != 0) removeGuardedAndEnd(signal_number);
}

void RemoveTreeAt(int parent, const std::string& name) {
  if (name.empty() || name.size() > NAME_MAX) return;
  const auto removal = std::make_unique<Removal>();
  removeTree(parent, name.c_str(), *removal);
}

}  // namespace oxtel::util
