#include "util/os/terminal.h"

#include <atomic>

namespace oxtel::util::os {
namespace {

// Constant-initialised: no work at start-up. Null means PlatformTerminals().
constinit std::atomic<Terminal*> g_installed{nullptr};

}  // namespace

Terminal& Terminals() {
  Terminal* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : PlatformTerminals();
}

ScopedTerminals::ScopedTerminals(Terminal& terminal)
    : previous_(g_installed.exchange(&terminal, std::memory_order_acq_rel)) {}

ScopedTerminals::~ScopedTerminals() { g_installed.store(previous_, std::memory_order_release); }

}  // namespace oxtel::util::os
