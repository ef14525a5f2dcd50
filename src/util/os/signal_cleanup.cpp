#include "util/os/signal_cleanup.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "util/os/signals.h"

namespace oxtel::util::os {
namespace {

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
  std::array<std::atomic<char>, kMaxGuardedPathBytes> path{};
};

// One guarded tree: a name in a directory held open by the slot.
struct TreeSlot {
  std::atomic<std::uint32_t> state{0};
  std::atomic<os::KeptDirectory> parent{os::kNoKeptDirectory};
  std::array<std::atomic<char>, kMaxGuardedNameBytes + 1> name{};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<char>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<os::KeptDirectory>::is_always_lock_free);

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

// The handler's own walk state: one removal at a time, since the handler
// blocks the other terminating signals while it runs.
os::RemovalSpace handler_removal;

// ---- The handler ---------------------------------------------------------------

void removeGuarded() {
  for (TreeSlot& slot : tree_slots) {
    const std::uint32_t before = slot.state.load(std::memory_order_acquire);
    if ((before & 1U) == 0) continue;
    char name[kMaxGuardedNameBytes + 1];
    for (std::size_t i = 0; i < slot.name.size(); ++i) {
      name[i] = slot.name[i].load(std::memory_order_acquire);
      if (name[i] == '\0') break;
    }
    name[kMaxGuardedNameBytes] = '\0';
    const int parent = slot.parent.load(std::memory_order_acquire);
    if (slot.state.load(std::memory_order_relaxed) != before) continue;
    os::RemoveTreeSignalSafe(parent, name, handler_removal);
  }
  for (Slot& slot : slots) {
    const std::uint32_t before = slot.state.load(std::memory_order_acquire);
    if ((before & 1U) == 0) continue;
    char path[kMaxGuardedPathBytes];
    for (std::size_t i = 0; i < slot.path.size(); ++i) {
      path[i] = slot.path[i].load(std::memory_order_acquire);
      if (path[i] == '\0') break;
    }
    path[kMaxGuardedPathBytes - 1] = '\0';
    if (slot.state.load(std::memory_order_relaxed) != before) continue;
    os::RemoveFileSignalSafe(path);
  }
}

// Removes what is guarded, puts the default action back and raises the
// signal again, which ends the process as the signal would have.
void removeGuardedAndEnd(int signal_number) {
  removeGuarded();
  os::EndBySignal(signal_number);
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
void addLiving() {
  if (living++ == 0) os::InstallTerminationHandlers(onTerminatingSignal);
}

// With `mutex` held.
void removeLiving() {
  if (--living == 0) os::RestoreTerminationHandlers();
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= kMaxGuardedPathBytes) return;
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

RemoveTreeOnSignal::RemoveTreeOnSignal(const os::Handle& parent, const std::string& name) {
  if (name.empty() || name.size() > kMaxGuardedNameBytes || name.find('/') != std::string::npos)
    return;
  std::lock_guard lock(mutex);
  std::size_t index = 0;
  while (index < trees_taken.size() && trees_taken[index]) ++index;
  if (index == trees_taken.size()) return;
  const os::KeptDirectory copy = os::KeepForSignalHandler(parent);
  if (copy == os::kNoKeptDirectory) return;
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
  os::CloseKept(slot.parent.exchange(os::kNoKeptDirectory, std::memory_order_acq_rel));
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

void RemoveTreeAt(const os::Handle& parent, const std::string& name) {
  if (name.empty() || name.size() > kMaxGuardedNameBytes) return;
  const auto removal = std::make_unique<os::RemovalSpace>();
  os::RemoveTreeSignalSafe(parent, name.c_str(), *removal);
}

}  // namespace oxtel::util::os
