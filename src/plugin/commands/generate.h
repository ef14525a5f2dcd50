// `cirrova sdk generate`: produces an SDK from an OpenAPI document.
#pragma once

#include <map>
#include <string>

#include "sdk/cirrova/terminal/ui.h"
#include "sdk/plugin/plugin_context.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class generate {
 public:
  // The platform flag names and the generator's platform identifiers.
  static std::map<std::string, std::string> PlatformTable();

  generate(sdk::terminal::UI& ui, sdk::plugin::PluginContext& context)
      : ui(ui), context(context), platforms(PlatformTable()) {}

  // Runs one invocation. Ends the program itself on failure (status 1).
  void Run(util::cli::Context& invocation);

 private:
  sdk::terminal::UI& ui;
  sdk::plugin::PluginContext& context;
  std::map<std::string, std::string> platforms;
};

}  // namespace oxtel::plugin::commands
