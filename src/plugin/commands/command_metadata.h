// The plugin's commands as the user and the host see them: the namespace,
// the three command definitions with their flags and texts, the help
// template, and the helper every command flow starts with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cirrova/terminal/ui.h"
#include "host/plugin/plugin.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

// Process-wide definitions, built once by InitCommandDefinitions at start-up
// (after the translation function is set) and read-only afterwards.
extern host::plugin::Namespace NAMESPACE;
extern std::vector<util::cli::Command> CLI_COMMANDS;
extern std::string COMMAND_HELP_TEMPLATE;

extern std::string cmdGenerateDescription;
extern std::string cmdGenerateUsageText;
extern std::string cmdValidateDescription;
extern std::string cmdValidateUsageText;
extern std::string cmdListDescription;
extern std::string cmdListUsageText;

extern util::cli::Flag cmdGenerateFlagPlatformAndroid;
extern util::cli::Flag cmdGenerateFlagPlatformIos;
extern util::cli::Flag cmdGenerateFlagPlatformSwiftServer;
extern util::cli::Flag cmdGenerateFlagUnzip;
extern util::cli::Flag cmdGenerateFlagOutput;
extern util::cli::Flag cmdGenerateFlagForce;
extern util::cli::Flag cmdGenerateFlagJob;
extern util::cli::Flag cmdGenerateFlagWait;
extern util::cli::Flag cmdListFlagURL;
extern util::cli::Flag cmdGenerateFlagJSON;
extern util::cli::Flag cmdValidateFlagFormat;
extern util::cli::Flag cmdValidateFlagFailOn;
extern util::cli::Flag cmdValidateFlagJSON;
extern util::cli::Flag cmdListFlagJSON;

// Translates the texts and builds NAMESPACE, CLI_COMMANDS and
// COMMAND_HELP_TEMPLATE. A later call rebuilds them (a new in-process run).
void InitCommandDefinitions();

util::cli::Command getGenerateCommand(std::string_view namespaceName);
util::cli::Command getValidateCommand(std::string_view namespaceName);
util::cli::Command getListCommand(std::string_view namespaceName);

// The metadata records of CLI_COMMANDS, in order.
std::vector<host::plugin::Command> GetPluginCommandDefinition();

// The positional arguments of the invocation. A lone "help", "Help" or "HELP"
// shows the command's help instead and gives nothing: the command then ends
// there, with status 0.
std::optional<std::vector<std::string>> beginCommand(util::cli::Context& context,
                                                     host::terminal::UI& ui,
                                                     std::string_view commandName);

}  // namespace oxtel::plugin::commands
