// The whole program as one function: start-up, then the plugin protocol.
#pragma once

#include <string>
#include <vector>

#include "host/plugin/process.h"
#include "util/environment.h"

namespace oxtel::plugin {

// Runs the program with `args` (without the program path), the environment
// `env` and the streams of `io`; returns the exit status. Start-up runs first
// (tmp directory, trace logger, colour decision, catalogues, translation,
// command definitions), then metadata mode or run mode. Standard output is
// flushed at the end; when a write to it failed (a closed pipe aside), the
// reason is written to standard error and the status is 1.
int RunProgram(const std::vector<std::string>& args, const util::Environment& env,
               host::plugin::ProcessIo& io);

}  // namespace oxtel::plugin
