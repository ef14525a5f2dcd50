#include "util/signal_cleanup.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace oxtel::util {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// One guarded path. `state` is odd while the path is armed; every change of
// path or arming moves it on, so that a handler that read the path while it
// changed sees a different state afterwards and leaves it alone (a
// sequence lock whose reader is the handler). The characters are atomics so
// that the handler's reads never race in the language's sense.
struct Slot {
  std::atomic<std::uint32_t> state{0};
  std::array<std::atomic<char>, PATH_MAX> path{};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<char>::is_always_lock_free);

std::array<Slot, kMaxSignalGuardedFiles> slots;

// Guards the slots' ownership and the installed handlers; never taken by the
// handler.
std::mutex mutex;
std::array<bool, kMaxSignalGuardedFiles> taken{};
std::size_t living = 0;
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};

extern "C" void removeGuardedFilesAndEnd(int signal_number) {
  for (Slot& slot : slots) {
    const std::uint32_t before = slot.state.load(std::memory_order_acquire);
    if ((before & 1U) == 0) continue;
    char path[PATH_MAX];
    for (std::size_t i = 0; i < slot.path.size(); ++i) {
      path[i] = slot.path[i].load(std::memory_order_relaxed);
      if (path[i] == '\0') break;
    }
    path[PATH_MAX - 1] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.state.load(std::memory_order_relaxed) != before) continue;
    ::unlink(path);
  }
  // SA_RESETHAND has put the default action back and SA_NODEFER left the
  // signal unblocked: this ends the process as the signal would have.
  ::raise(signal_number);
}

// With `mutex` held.
void installHandlers() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    if (ignored) continue;
    struct sigaction action {};
    action.sa_handler = removeGuardedFilesAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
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
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < path.size(); ++i) {
    slot.path[i].store(path[i], std::memory_order_relaxed);
  }
  slot.path[path.size()].store('\0', std::memory_order_relaxed);
  if (living++ == 0) installHandlers();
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
  if (--living == 0) restoreHandlers();
  slot_ = -1;
}

}  // namespace oxtel::util
