// The process as the program sees it: its standard streams and terminal
// facts, and the two ways of leaving a command early.
#pragma once

#include <iosfwd>
#include <string>

#include "util/process_exit.h"
#include "util/sleeper.h"

namespace oxtel::host::plugin {

// Standard input, output and error of one run of the program, and whether
// standard output and standard error are terminals. Real runs bind the process's own streams;
// tests bind string streams.
struct ProcessIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool stdout_is_terminal = false;
  // The descriptor behind `out` for the console spinner, which draws from a
  // thread of its own with write(2); -1 when `out` is not a descriptor.
  int stdout_fd = -1;
  // The descriptor behind `in`, through which questions notice a terminal
  // and read hidden answers; -1 when `in` is not a descriptor.
  int stdin_fd = -1;
  // How the program pauses between attempts (polls of a job, say); empty
  // means the real clock. Tests record the pauses instead of waiting.
  util::Sleeper sleep{};
  // Whether standard error is a terminal, and the descriptor behind `err`
  // (-1 when it is not one): progress is drawn there when standard output is
  // no terminal.
  bool stderr_is_terminal = false;
  int stderr_fd = -1;
};

// Ends the program at once with `status` (see util/process_exit.h); caught
// only by `Start`, which returns the status.
using ProcessExit = util::ProcessExit;

// Aborts the running command with a value in its text form. Caught only by
// the fatal-condition handler of the plugin run, which turns it into an exit
// status (see HandleFatalCondition in plugin.h).
struct FatalCondition {
  std::string value;
};

}  // namespace oxtel::host::plugin
