#include "host/cirrova/configuration/config_helpers/config_helpers.h"

#include "host/common/file_helpers/file_helpers.h"

namespace oxtel::host::configuration {

using file_helpers::JoinPath;

std::string UserHomeDir(const util::Environment& env) {
  std::string home = env.Value("HOMEDRIVE") + env.Value("HOMEPATH");
  if (home.empty()) home = env.Value("USERPROFILE");
  if (home.empty()) home = env.Value("HOME");
  return home;
}

std::string ConfigDir(const util::Environment& env) {
  std::string base = env.Value("CIRROVA_HOME");
  if (base.empty()) base = UserHomeDir(env);
  return JoinPath({base, ".cirrova"});
}

std::string ConfigFilePath(const util::Environment& env) {
  return JoinPath({ConfigDir(env), "config.json"});
}

std::string PluginRepoDir(const util::Environment& env) {
  return JoinPath({ConfigDir(env), "plugins"});
}

std::string PluginDir(const util::Environment& env, std::string_view pluginName) {
  return JoinPath({PluginRepoDir(env), pluginName});
}

std::string cirrovaTmpDir(const util::Environment& env) {
  std::string path = JoinPath({ConfigDir(env), "tmp"});
  // Only a convenience for whoever needs scratch space later; the program
  // runs on without it.
  (void)file_helpers::MakeDirectories(path, 0755);
  return path;
}

util::Result<std::string> CFConfigFilePath(const util::Environment& env) {
  std::string base = env.Value("CF_HOME");
  if (base.empty()) {
    base = UserHomeDir(env);
  } else if (!file_helpers::FileExists(base)) {
    return util::Fail("Error locating CF_HOME folder '" + base + "'");
  }
  return JoinPath({base, ".cf", "config.json"});
}

}  // namespace oxtel::host::configuration
