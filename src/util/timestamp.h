// The time of day as the program writes it into its records and traces.
#pragma once

#include <chrono>
#include <string>

namespace oxtel::util {

// `time` in UTC to the second, as ISO 8601 writes it: "2027-01-04T23:08:25Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace oxtel::util
