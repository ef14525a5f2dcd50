// `cirrova sdk list`: the applications of a space with their document's verdict.
#pragma once

#include <string>

#include "plugin/commands/command_services.h"
#include "sdk/cirrova/terminal/ui.h"
#include "sdk/plugin/plugin_context.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class list {
 public:
  list(sdk::terminal::UI& ui, sdk::plugin::PluginContext& context, CommandServices& services)
      : ui_(ui), context_(context), services_(services) {}

  // Runs one invocation: the current space, or the space of the current
  // organisation named by the one argument; with the url flag the table has
  // the document URLs. Prints the legend and the table, or "There are no
  // apps in" the space, and returns (status 0); prints any failure and ends
  // the program with status 1. The login guard comes before the argument
  // check.
  void Run(util::cli::Context& invocation);

 private:
  sdk::terminal::UI& ui_;
  sdk::plugin::PluginContext& context_;
  CommandServices& services_;
};

}  // namespace oxtel::plugin::commands
