/*
 * Changes the process environment with setenv and unsetenv and reads peak memory from getrusage.
 */
#include <stdlib.h>
#include <sys/resource.h>

#include "support/process_state.h"

namespace oxtel::testing {

void SetProcessVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux already reports ru_maxrss in KiB, so nothing is converted.
  return usage.ru_maxrss;
}

}  // namespace oxtel::testing
