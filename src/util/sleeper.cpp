/*
 * Passes positive durations to the standard thread sleep and returns immediately for others.
 */
#include "util/sleeper.h"

#include <thread>

namespace oxtel::util {

void SleepFor(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  std::this_thread::sleep_for(duration);
}

}  // namespace oxtel::util
