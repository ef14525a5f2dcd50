// Times of day as the program writes them into traces and manifests.
#pragma once

#include <chrono>
#include <string>

namespace oxtel::util {

// `time` in UTC as "YYYY-MM-DDTHH:MM:SSZ", the fraction of the second
// dropped (rounded towards the earlier second, before 1970 too). Computed
// from the calendar of <chrono>, with no call of the system's time zone
// functions.
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace oxtel::util
