#include <windows.h>
// After <windows.h>, which it needs.
#include <psapi.h>
#include <stdlib.h>

#include "support/process_state.h"

namespace oxtel::testing {

// _putenv_s changes the C runtime's copy and the process's own; an empty
// value removes the variable.
void SetProcessVariable(const char* name, const std::optional<std::string>& value) {
  _putenv_s(name, value ? value->c_str() : "");
}

long PeakResidentKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace oxtel::testing
