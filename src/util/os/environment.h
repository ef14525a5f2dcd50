// The process's environment variables as the system holds them, read into
// the program's snapshot (util/environment.h), which everything else reads.
// One implementation for the system the program is built for
// (environment_posix.cpp).
#pragma once

#include "util/environment.h"

namespace oxtel::util::os {

// Every variable of the running process's environment as it is now: each
// entry's name up to its first "=" and its value after it, an entry without
// one left out. Must not run while another thread changes the environment;
// the program reads it once, at start-up.
Environment ProcessEnvironment();

}  // namespace oxtel::util::os
