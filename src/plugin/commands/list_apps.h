// `cirrova sdk list`: the applications of a space with their document's verdict.
#pragma once

#include <string>
#include <string_view>

#include "plugin/commands/command_services.h"
#include "sdk/cirrova/terminal/ui.h"
#include "sdk/common/http/transport.h"
#include "sdk/plugin/plugin_context.h"
#include "util/cli/app.h"
#include "util/result.h"

namespace oxtel::plugin::commands {

class list {
 public:
  list(sdk::terminal::UI& ui, sdk::plugin::PluginContext& context, CommandServices& services)
      : ui(ui), context(context), services(services) {}

  // Runs one invocation: the current space, or the space of the current
  // organisation named by the one argument; with the url flag the table has
  // the document URLs. Prints the legend and the table, or "There are no
  // apps in" the space, and returns (status 0); prints any failure and ends
  // the program with status 1. The login guard comes before the argument
  // check.
  void Run(util::cli::Context& invocation);

 private:
  [[noreturn]] void Fail(const std::string& message);

  sdk::terminal::UI& ui;
  sdk::plugin::PluginContext& context;
  CommandServices& services;
};

// The GUID of the space named exactly `space` (letter case counts) among the
// spaces of user `userGUID`, read from the API at `api` with the
// Authorization value `token`, page after page until it is found. `org` is
// the organisation's name for the not-found message. Errors (finished,
// translated texts): no answer or an undecodable one ("Unable to retrieve
// space GUID."), an answer outside 200-299 (the API's description), a next
// page outside the API or too many pages, and the space not found.
util::Result<std::string> getSpaceGUIDFromUserGUID(std::string_view api, std::string_view token,
                                                   std::string_view space,
                                                   std::string_view userGUID, std::string_view org,
                                                   sdk::http::Transport& transport);

}  // namespace oxtel::plugin::commands
