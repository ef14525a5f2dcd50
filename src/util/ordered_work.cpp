/*
 * The calling thread and its helpers draw indices from one counter under a mutex, which is
 * released while work runs so that calls can overlap.
 */
#include "util/ordered_work.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace oxtel::util {

void RunInOrder(std::size_t count, std::size_t limit,
                const std::function<bool(std::size_t)>& work) {
  std::mutex mutex;
  std::size_t next = 0;
  std::size_t firstFailure = count;
  std::exception_ptr thrown;

  const auto loop = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        if (next >= count || next > firstFailure || thrown) return;
        index = next++;
      }
      try {
        if (!work(index)) {
          std::lock_guard lock(mutex);
          // Failures can arrive out of order: if 5 fails and then 3, the minimum keeps 3.
          firstFailure = std::min(firstFailure, index);
        }
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!thrown) thrown = std::current_exception();
        return;
      }
    }
  };

  // A limit of 0 counts as 1. The calling thread is one of these, hence the start at 1 below.
  const std::size_t helpers = std::min(std::max<std::size_t>(limit, 1), count);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < helpers; ++i) threads.emplace_back(loop);
    loop();
  }  // joins the helpers
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace oxtel::util
