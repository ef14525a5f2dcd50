/*
 * Saves a variable's value, overrides it, and restores it on destruction.
 */
#include "support/process_state.h"

#include <cstdlib>

namespace oxtel::testing {

ScopedProcessVariable::ScopedProcessVariable(const char* name, const std::string& value)
    : name_(name) {
  // Copied before the override, which may invalidate getenv's pointer.
  if (const char* old = std::getenv(name)) old_ = old;
  SetProcessVariable(name, value);
}

ScopedProcessVariable::~ScopedProcessVariable() { SetProcessVariable(name_, old_); }

}  // namespace oxtel::testing
