// What a command flow reaches outside the process through, made once per run
// by the plugin and shared by the clients a flow creates, and the run's
// console spinner.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "host/cirrova/terminal/spinner.h"
#include "host/common/http/transport.h"
#include "util/sleeper.h"

namespace oxtel::plugin::commands {

struct CommandServices {
  // The one HTTP transport of the run (made on its first request).
  std::shared_ptr<host::http::Transport> transport;
  // Standard input, for a document piped in (the location "-").
  std::istream& in;
  // Pauses the command thread between attempts (never empty).
  util::Sleeper sleep = util::SleepFor;
  // Whether the spinner draws, on standard output or, when only standard
  // error is a terminal, there (see ChooseProgressPlace); a download then
  // shows its progress on the spinner's line.
  bool terminal = false;
  // The console spinner of the run, stopped at first; it draws only on a
  // terminal. One still running when the run ends is stopped with it.
  host::terminal::Spinner uiSpinner;
  // Where the command's document goes when --json (or validate's --format)
  // asked for one (then the spinner never draws); null otherwise.
  std::ostream* json = nullptr;
  // The host's tmp directory, where `generate` keeps its job records.
  std::string tmpDir{};
};

}  // namespace oxtel::plugin::commands
