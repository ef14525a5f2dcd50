#include "plugin/main.h"

#include "plugin/commands/command_metadata.h"
#include "plugin/i18n/detection/detection.h"
#include "plugin/i18n/i18n.h"
#include "plugin/plugin.h"
#include "sdk/cirrova/configuration/config_helpers/config_helpers.h"
#include "sdk/cirrova/configuration/core_config/config_repository.h"
#include "sdk/cirrova/terminal/color.h"
#include "sdk/cirrova/trace/trace.h"
#include "sdk/plugin/plugin.h"

namespace oxtel::plugin {
namespace {

// The configured locale; a host file that cannot be read simply means none.
std::string ConfiguredLocale(const util::Environment& env) {
  auto config = sdk::configuration::core_config::NewCoreConfig(env, [](const std::string&) {});
  return config->Locale();
}

// Process-wide values, in the order later steps depend on them.
void StartUp(const util::Environment& env, sdk::plugin::ProcessIo& io) {
  sdk::configuration::cirrovaTmpDir(env);
  sdk::trace::Logger = sdk::trace::NewLogger("", io.err);
  sdk::terminal::TerminalSupportsColors = io.stdout_is_terminal;
  sdk::terminal::InitColorSupport(env);
  i18n::SystemLocaleDetector detector(env);
  i18n::T.Set(i18n::Init(ConfiguredLocale(env), detector));
  commands::InitCommandDefinitions();
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, const util::Environment& env,
               sdk::plugin::ProcessIo& io) {
  StartUp(env, io);
  SdkGenPlugin plugin(io, env);
  return sdk::plugin::Start(plugin, args, env, io);
}

}  // namespace oxtel::plugin
