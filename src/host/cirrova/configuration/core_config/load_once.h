// The run-once guard of a repository's first load.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "host/cirrova/configuration/core_config/read_writer.h"

namespace oxtel::host::configuration::core_config {

// Runs a load exactly once however many threads arrive together. The guard
// counts as done before the load's error reaches the handler, so a handler
// that throws neither repeats the load nor leaves a waiting thread blocked.
// Thread-safe.
class LoadOnce {
 public:
  // Runs `load` (returning the error text for the handler, if any) unless it
  // has run; then passes its error to `onError`. Callers that arrive during
  // the load wait for it and see everything it wrote.
  template <class Load>
  void Ensure(Load&& load, const ErrorHandler& onError) {
    if (done_.load(std::memory_order_acquire)) return;
    std::optional<std::string> error;
    {
      std::lock_guard guard(mutex_);
      if (done_.load(std::memory_order_relaxed)) return;
      error = load();
      done_.store(true, std::memory_order_release);
    }
    if (error && onError) onError(*error);
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
};

}  // namespace oxtel::host::configuration::core_config
