// `cirrova sdk validate`: asks the generator service whether a document is valid.
#pragma once

#include <memory>
#include <string>

#include "plugin/api/open_api_validator.h"
#include "plugin/commands/command_services.h"
#include "plugin/commands/json_output.h"
#include "sdk/cirrova/terminal/ui.h"
#include "sdk/plugin/plugin_context.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class validate {
 public:
  validate(sdk::terminal::UI& ui, sdk::plugin::PluginContext& context, CommandServices& services)
      : ui_(ui), context_(context), services_(services) {}

  // Runs one invocation: prints the service's verdict and returns (status
  // 0), or prints why no verdict could be had and ends the program with
  // status 1.
  void Run(util::cli::Context& invocation);

 private:
  // The validation outcome for the location, by its kind (kept in route_).
  api::ValidationOutcome Route(const std::string& openAPILocation, const std::string& cleanedToken,
                               const std::string& cfURL,
                               const std::shared_ptr<api::OpenAPIValidator>& validator);

  sdk::terminal::UI& ui_;
  sdk::plugin::PluginContext& context_;
  CommandServices& services_;
  ValidateRoute route_ = ValidateRoute::kApp;
};

}  // namespace oxtel::plugin::commands
