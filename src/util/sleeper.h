// Pausing the calling thread through a seam, so that code which waits
// between attempts can be driven by tests without waiting for real.
#pragma once

#include <chrono>
#include <functional>

namespace oxtel::util {

// Pauses the calling thread for the given duration.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// Pauses on the real clock; returns at once for zero or a negative duration.
void SleepFor(std::chrono::nanoseconds duration);

}  // namespace oxtel::util
