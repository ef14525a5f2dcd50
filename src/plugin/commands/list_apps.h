// `cirrova sdk list`: the applications of a space with their document's verdict.
#pragma once

#include "sdk/cirrova/terminal/ui.h"
#include "sdk/plugin/plugin_context.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class list {
 public:
  list(sdk::terminal::UI& ui, sdk::plugin::PluginContext& context) : ui(ui), context(context) {}

  // Runs one invocation. Ends the program itself on failure (status 1).
  void Run(util::cli::Context& invocation);

 private:
  sdk::terminal::UI& ui;
  sdk::plugin::PluginContext& context;
};

}  // namespace oxtel::plugin::commands
