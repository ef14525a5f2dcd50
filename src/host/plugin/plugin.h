// The host protocol: the metadata a plugin describes itself with, the plugin
// interface, and the entry that chooses between metadata mode and run mode.
#pragma once

#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "host/plugin/process.h"
#include "util/environment.h"
#include "util/json_record.h"

namespace oxtel::host::plugin {

class PluginContext;

struct VersionType {
  int Major = 0;
  int Minor = 0;
  int Build = 0;
  // "Major.Minor.Build", e.g. 0.1.21.
  std::string String() const;
};

struct Namespace {
  std::string Name;
  std::string Description;
};

struct Flag {
  std::string Name;
  std::string Description;
  bool HasValue = false;  // the flag takes a value
};

struct Command {
  std::string Namespace;
  std::string Name;
  std::string Alias;
  std::string Description;
  std::string Usage;
  std::vector<Flag> Flags;

  // Namespace and Name joined by a blank, trimmed ("list" without namespace).
  std::string FullName() const;
  // FullName, then the same built from Alias when there is one.
  std::vector<std::string> FullNames() const;
};

struct PluginMetadata {
  std::string Name;
  VersionType Version;
  VersionType MinCliVersion;
  std::vector<Namespace> Namespaces;
  std::vector<Command> Commands;
};

constexpr auto JsonMembers(std::type_identity<VersionType>) {
  return std::tuple{json::Bind("Major", &VersionType::Major),
                    json::Bind("Minor", &VersionType::Minor),
                    json::Bind("Build", &VersionType::Build)};
}
constexpr auto JsonMembers(std::type_identity<Namespace>) {
  return std::tuple{json::Bind("Name", &Namespace::Name),
                    json::Bind("Description", &Namespace::Description)};
}
constexpr auto JsonMembers(std::type_identity<Flag>) {
  return std::tuple{json::Bind("Name", &Flag::Name), json::Bind("Description", &Flag::Description),
                    json::Bind("HasValue", &Flag::HasValue)};
}
constexpr auto JsonMembers(std::type_identity<Command>) {
  return std::tuple{json::Bind("Namespace", &Command::Namespace),
                    json::Bind("Name", &Command::Name),
                    json::Bind("Alias", &Command::Alias),
                    json::Bind("Description", &Command::Description),
                    json::Bind("Usage", &Command::Usage),
                    json::Bind("Flags", &Command::Flags)};
}
constexpr auto JsonMembers(std::type_identity<PluginMetadata>) {
  return std::tuple{json::Bind("Name", &PluginMetadata::Name),
                    json::Bind("Version", &PluginMetadata::Version),
                    json::Bind("MinCliVersion", &PluginMetadata::MinCliVersion),
                    json::Bind("Namespaces", &PluginMetadata::Namespaces),
                    json::Bind("Commands", &PluginMetadata::Commands)};
}

// What a plugin offers the host.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual PluginMetadata GetMetadata() = 0;
  // Runs one command line and returns the exit status. A command may also
  // end the run early by throwing FatalCondition or ProcessExit.
  virtual int Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

// Chooses the mode from `args` (the arguments after the program path): exactly
// "SendMetadata" writes the metadata as compact JSON to io.out with no line
// break; anything else is run mode (see Run). Returns the exit status.
int Start(Plugin& plugin, const std::vector<std::string>& args, const util::Environment& env,
          ProcessIo& io);

// Run mode: opens the host configuration (a file error aborts the command with
// "Configuration error: <message>"), builds the plugin context and calls the
// plugin's Run. Returns its status; fatal conditions are turned into exit
// statuses.
int Run(Plugin& plugin, const std::vector<std::string>& args, const util::Environment& env,
        ProcessIo& io);

// The fatal-condition handler: a value that is a whole decimal integer ends the
// program with that status and prints nothing; any other value is written to
// `out` without a line break and ends the program with status 1.
[[noreturn]] void HandleFatalCondition(const FatalCondition& condition, std::ostream& out);

}  // namespace oxtel::host::plugin
