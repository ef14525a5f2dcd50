// `cirrova sdk validate`: asks the generator service whether a document is valid.
#pragma once

#include "sdk/cirrova/terminal/ui.h"
#include "sdk/plugin/plugin_context.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class Validate {
 public:
  Validate(sdk::terminal::UI& ui, sdk::plugin::PluginContext& context) : ui(ui), context(context) {}

  // Runs one invocation. Ends the program itself on failure (status 1).
  void Run(util::cli::Context& invocation);

 private:
  sdk::terminal::UI& ui;
  sdk::plugin::PluginContext& context;
};

}  // namespace oxtel::plugin::commands
