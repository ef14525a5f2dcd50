// Where the host CLI and the Cloud Foundry tooling keep their files. Every
// function reads the given environment afresh; nothing is cached. Paths are
// joined with "/" and cleaned.
#pragma once

#include <string>
#include <string_view>

#include "util/environment.h"
#include "util/result.h"

namespace oxtel::host::configuration {

// HOMEDRIVE immediately followed by HOMEPATH; when that is empty USERPROFILE;
// when that is empty too HOME (the home of hosts without the first three).
// May be empty.
std::string UserHomeDir(const util::Environment& env);

// ".cirrova" inside CIRROVA_HOME when it is set and not empty, else inside
// UserHomeDir (the relative ".cirrova" when there is no home at all).
std::string ConfigDir(const util::Environment& env);

// The host configuration file: "config.json" in ConfigDir.
std::string ConfigFilePath(const util::Environment& env);

// The host's plugin directory: "plugins" in ConfigDir.
std::string PluginRepoDir(const util::Environment& env);

// The directory of the plugin named `pluginName` inside PluginRepoDir.
std::string PluginDir(const util::Environment& env, std::string_view pluginName);

// "tmp" in ConfigDir. Creates the directory (and missing parents, mode 0755)
// as a side effect; a failure to create it is ignored.
std::string cirrovaTmpDir(const util::Environment& env);

// The Cloud Foundry session file: ".cf/config.json" inside CF_HOME when it is
// set and not empty, else inside UserHomeDir. Fails with
// "Error locating CF_HOME folder '<CF_HOME>'" when CF_HOME names nothing.
util::Result<std::string> CFConfigFilePath(const util::Environment& env);

}  // namespace oxtel::host::configuration
