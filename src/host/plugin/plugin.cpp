#include "host/plugin/plugin.h"

#include <memory>

#include "host/cirrova/configuration/core_config/config_repository.h"
#include "host/plugin/plugin_context.h"
#include "util/strings.h"

namespace oxtel::host::plugin {

std::string VersionType::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build);
}

std::string Command::FullName() const {
  return std::string(util::TrimSpace(Namespace + " " + Name));
}

std::vector<std::string> Command::FullNames() const {
  std::vector<std::string> names{FullName()};
  if (!Alias.empty()) names.emplace_back(util::TrimSpace(Namespace + " " + Alias));
  return names;
}

int Start(Plugin& plugin, const std::vector<std::string>& args, const util::Environment& env,
          ProcessIo& io) {
  try {
    if (args.size() == 1 && args[0] == "SendMetadata") {
      io.out << json::EncodeCompact(plugin.GetMetadata());
      io.out.flush();
      return 0;
    }
    return Run(plugin, args, env, io);
  } catch (const ProcessExit& exit) {
    return exit.status;
  }
}

int Run(Plugin& plugin, const std::vector<std::string>& args, const util::Environment& env,
        ProcessIo& io) {
  try {
    auto config = configuration::core_config::NewCoreConfig(env, [](const std::string& message) {
      throw FatalCondition{"Configuration error: " + message};
    });
    const std::string name = plugin.GetMetadata().Name;
    auto context = NewPluginContext(name, config, env);
    return plugin.Run(*context, args);
  } catch (const FatalCondition& condition) {
    HandleFatalCondition(condition, io.out);
  }
}

void HandleFatalCondition(const FatalCondition& condition, std::ostream& out) {
  long long status = 0;
  if (util::ParseInt64(condition.value, status)) throw ProcessExit{static_cast<int>(status)};
  out << condition.value;
  out.flush();
  throw ProcessExit{1};
}

}  // namespace oxtel::host::plugin
