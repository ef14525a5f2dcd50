// `cirrova sdk validate`: asks the generator service whether a document is valid.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cirrova/terminal/ui.h"
#include "host/plugin/plugin_context.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/commands/command_services.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/json_output.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class validate {
 public:
  validate(host::terminal::UI& ui, host::plugin::PluginContext& context, CommandServices& services)
      : ui_(ui), context_(context), services_(services) {}

  // Runs one invocation: prints the service's verdict and returns (status
  // 0), or prints why no verdict could be had and ends the program with
  // status 1 (EndWith, failure.h).
  void Run(util::cli::Context& invocation);

 private:
  struct Clients;  // the validator of one run and what it sends with

  // The steps of Run in the order they run (validate.cpp says what each
  // decides); each gives the failure that ends the run, if any.
  FlowResult<> Validate(const std::vector<std::string>& args);
  FlowResult<std::string> ReadLocation(const std::vector<std::string>& args) const;
  Clients Start(const std::string& openAPILocation);
  FlowResult<api::ValidationOutcome> Route(const std::string& openAPILocation,
                                           const Clients& clients);
  FlowResult<> Report(const std::string& openAPILocation, const api::ValidationOutcome& verdict);

  host::terminal::UI& ui_;
  host::plugin::PluginContext& context_;
  CommandServices& services_;
  // The route the location took, and with --json the service's last
  // answer: both go into the document.
  ValidateRoute route_ = ValidateRoute::kApp;
  std::optional<host::http::Response> answer_;
};

}  // namespace oxtel::plugin::commands
