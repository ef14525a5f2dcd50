// The plugin object and the command-line application it runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/plugin/plugin.h"
#include "host/plugin/process.h"
#include "plugin/commands/command_services.h"
#include "util/cli/app.h"
#include "util/environment.h"

namespace oxtel::plugin {

// The plugin object. It keeps the process's streams, which the commands it
// dispatches print to, and the environment its HTTP transport is made from.
class SdkGenPlugin : public host::plugin::Plugin {
 public:
  SdkGenPlugin(host::plugin::ProcessIo& io, util::Environment env)
      : io_(io), env_(std::move(env)) {}

  // Name "Oxtel-sdk-gen", the build's version (version.h, from the project
  // VERSION), minimum host CLI 0.4.2, the "sdk" namespace and the three
  // commands; built afresh on every call.
  host::plugin::PluginMetadata GetMetadata() override;

  // Runs the command line through the application of GetPluginAppDefinition
  // and returns its status (the parser's, for an unknown command or a
  // rejected option). A fatal
  // condition becomes an exit status; after a normal return the trace logger
  // is closed. The run's services (commands::CommandServices: transport and
  // console spinner) end with it, also when it ends early, so a spinner still
  // drawing is stopped only after the failure has been printed.
  int Run(host::plugin::PluginContext& context, const std::vector<std::string>& args) override;

 private:
  host::plugin::ProcessIo& io_;
  util::Environment env_;
};

// The command-line application of one run: named "cirrova <pluginName>", with
// the version "<major>.<minor>.<build>", the command help template, the
// translated suggestion for a mistyped option and one command per
// definition, each dispatching to a fresh command object.
// REQUIRES: `context`, `io` and `services` outlive the application.
util::cli::App GetPluginAppDefinition(std::string_view pluginName,
                                      host::plugin::PluginContext& context, int major, int minor,
                                      int build, host::plugin::ProcessIo& io,
                                      commands::CommandServices& services);

}  // namespace oxtel::plugin
