// `cirrova sdk list`: the applications of a space with their document's verdict.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/api/cloud_foundry.h"

#include "host/cirrova/terminal/ui.h"
#include "host/plugin/plugin_context.h"
#include "plugin/commands/command_services.h"
#include "plugin/commands/failure.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class list {
 public:
  list(host::terminal::UI& ui, host::plugin::PluginContext& context, CommandServices& services)
      : ui_(ui), context_(context), services_(services) {}

  // Runs one invocation: the current space, or the space of the current
  // organisation named by the one argument; with the url flag the table has
  // the document URLs. Prints the legend and the table, or "There are no
  // apps in" the space, and returns (status 0); prints any failure and ends
  // the program with status 1. The login guard comes before the argument
  // check. A failure ends the program through EndWith (failure.h).
  void Run(util::cli::Context& invocation);

 private:
  struct Session;  // the endpoint and token the lookups send with
  struct Space;    // the space listed

  // The steps of Run in the order they run (list_apps.cpp says what each
  // decides); each gives the failure that ends the run, if any.
  FlowResult<> List(util::cli::Context& invocation, const std::vector<std::string>& args);
  FlowResult<Space> FindSpace(const std::vector<std::string>& args, const Session& session) const;
  std::shared_ptr<api::CloudFoundryAPI> Start(const Space& space, const Session& session);
  FlowResult<> WriteDocument(const Space& space, api::CloudFoundryAPI& cloudFoundry,
                             const Session& session);
  FlowResult<> PrintTable(const Space& space, api::CloudFoundryAPI& cloudFoundry,
                          const Session& session, bool withURLs);

  host::terminal::UI& ui_;
  host::plugin::PluginContext& context_;
  CommandServices& services_;
};

}  // namespace oxtel::plugin::commands
