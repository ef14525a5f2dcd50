#include "plugin/commands/validate.h"

#include "plugin/commands/command_metadata.h"
#include "plugin/commands/pending.h"

namespace oxtel::plugin::commands {

void Validate::Run(util::cli::Context& invocation) {
  beginCommand(invocation, ui, "validate");
  // The login guard comes first in every flow; it reads the session.
  (void)context.IsLoggedIn();
  FailNotImplemented(ui, "validate");
}

}  // namespace oxtel::plugin::commands
