// Temporary end of the command flows whose service work is still being built.
#pragma once

#include <string>
#include <string_view>

#include "sdk/cirrova/terminal/ui.h"
#include "sdk/plugin/process.h"

namespace oxtel::plugin::commands {

// Reports that `command` cannot run yet and ends the program with status 1.
[[noreturn]] inline void FailNotImplemented(sdk::terminal::UI& ui, std::string_view command) {
  ui.Failed("The '" + std::string(command) + "' command is not implemented yet.");
  throw sdk::plugin::ProcessExit{1};
}

}  // namespace oxtel::plugin::commands
