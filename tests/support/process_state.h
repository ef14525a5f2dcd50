// The state of the test process itself: variables of its real environment
// (for code that reads it directly, as libcurl does) and its peak memory.
#pragma once

#include <optional>
#include <string>

namespace oxtel::testing {

// Sets the variable `name` of the real process environment for its
// lifetime, then puts back what was there (or removes it).
class ScopedProcessVariable {
 public:
  ScopedProcessVariable(const char* name, const std::string& value);
  ~ScopedProcessVariable();
  ScopedProcessVariable(const ScopedProcessVariable&) = delete;
  ScopedProcessVariable& operator=(const ScopedProcessVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets (`value`) or removes (nullopt) a variable of the real process
// environment.
void SetProcessVariable(const char* name, const std::optional<std::string>& value);

// The most memory the process has held resident so far, in KiB.
long PeakResidentKiB();

}  // namespace oxtel::testing
