#include "plugin/commands/generate.h"

#include "plugin/commands/command_metadata.h"
#include "plugin/commands/pending.h"

namespace oxtel::plugin::commands {

std::map<std::string, std::string> generate::PlatformTable() {
  return {{"ios", "ios_swift"}, {"swift", "server_swift"}, {"android", "android"}};
}

void generate::Run(util::cli::Context& invocation) {
  beginCommand(invocation, ui, "generate");
  // The login guard comes first in every flow; it reads the session.
  (void)context.IsLoggedIn();
  (void)platforms;
  FailNotImplemented(ui, "generate");
}

}  // namespace oxtel::plugin::commands
