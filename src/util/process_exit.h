// The one way of ending the program early with an exit status from anywhere
// below its entry function.
#pragma once

namespace oxtel::util {

// Ends the program at once with `status`. Thrown where the process exits
// (a command's failure, an interrupted question); caught only by the
// program's entry function (host::plugin::Start), which returns the status.
// Deliberately not a std::exception, so that no ordinary error handler
// swallows it.
struct ProcessExit {
  int status;
};

}  // namespace oxtel::util
