#include "plugin/commands/list_apps.h"

#include "plugin/commands/command_metadata.h"
#include "plugin/commands/pending.h"

namespace oxtel::plugin::commands {

void list::Run(util::cli::Context& invocation) {
  beginCommand(invocation, ui, "list");
  // The login guard comes first in every flow; it reads the session.
  (void)context.IsLoggedIn();
  FailNotImplemented(ui, "list");
}

}  // namespace oxtel::plugin::commands
