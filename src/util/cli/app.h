// A command-line application: named commands with switches and value
// options, a built-in help command, help and version options, and help
// screens rendered from a template and aligned on tabs.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace oxtel::util::cli {

// Command help used when App::CommandHelpTemplate is empty (plain headings).
extern const std::string_view kDefaultCommandHelpTemplate;

struct Flag {
  enum class Kind { kSwitch, kValue };
  Kind kind = Kind::kSwitch;
  std::string name{};           // written on the command line as --name or -name
  std::string usage{};          // help text
  std::string default_value{};  // value flags: the value when the option is not given
  // "--name" (value flags: "--name value"), a tab, the usage.
  std::string HelpEntry() const;
};

class Context;
using Action = std::function<void(Context&)>;

// Members carry "{}" so that designated initializers may leave any of them out.
struct Command {
  std::string Name{}, ShortName{}, Usage{}, UsageText{}, Description{}, Category{};
  std::vector<Flag> Flags{};
  Action action{};
  // True when `name` is the Name or a non-empty ShortName.
  bool HasName(std::string_view name) const;
};

// Not thread-safe; one Run at a time. Commands and texts are read during Run,
// so they must not change while it runs.
class App {
 public:
  std::string Name;                             // e.g. "tool subtool"
  std::string Version;                          // e.g. "1.2.3"
  std::string Usage = "A new cli application";  // one-line description
  std::string CommandHelpTemplate;              // empty: kDefaultCommandHelpTemplate
  std::vector<Command> Commands;
  std::ostream* Writer = nullptr;     // standard output when null; not owned
  std::ostream* ErrWriter = nullptr;  // standard error when null; not owned
  // The line written after the error of an option that is not defined, when
  // a defined one is near it; given that one as written ("--android").
  // Empty: "Did you mean --android?".
  std::function<std::string(std::string_view option)> SuggestionText;

  // Runs a command line; args[0] stands where a program path would stand.
  // Options before the command name are global: --help/-h, --version/-v.
  // Command options may come before or after positional arguments, "--" ends
  // them and "-" alone is positional. Returns 0 after a dispatched command
  // and after help or version output; 1 after a rejected option (the line
  // "Incorrect Usage: <error>", for an option that is not defined the
  // SuggestionText of the nearest defined one within two edits, an empty line
  // and the help go to Writer, and no action runs) and when a help template
  // fails (its error on ErrWriter); 3 after an unknown command (message on
  // ErrWriter). Exceptions thrown by actions propagate unchanged.
  int Run(const std::vector<std::string>& args);

  // Writes the help of the command named `name` (by Name or ShortName, the
  // built-in help command included) to Writer: CommandHelpTemplate rendered
  // against a record with the texts Name, ShortName, Usage, UsageText,
  // Description and Flags (the list of HelpEntry texts, empty without
  // flags), then aligned with AlignColumns. Errors, with nothing written:
  // "No help topic for '<name>'" for an unknown name, or the template's error.
  Status ShowCommandHelp(std::string_view name);

  // Writes the overview of the application and its commands to Writer.
  void ShowAppHelp();

  // The command with that Name or ShortName; user commands are searched
  // before the built-in help command. Null when none matches. The pointer
  // is valid until Commands changes.
  const Command* FindCommand(std::string_view name) const;

 private:
  std::ostream& Out() const;
  std::ostream& Err() const;
  int RunCommand(const Command& command, std::vector<std::string> args);
  void ReportRejection(std::string_view error, std::string_view undefined,
                       std::span<const std::vector<Flag>* const> tables);
  int ShowHelpOrReport(std::string_view name);
};

// One invocation of a command, handed to its action. It refers to the App and
// the Command it was made for, which must outlive it.
class Context {
 public:
  // `values` holds the options given, by flag name; switches as "true" or
  // "false". Public so that actions can be driven without a command line.
  Context(App& app, const Command& command, std::vector<std::string> args,
          std::map<std::string, std::string, std::less<>> values);

  const std::vector<std::string>& Args() const { return args_; }  // positional, in order
  // True when the switch was given (and not set to false); false for any
  // name that is not a switch of the command.
  bool Bool(std::string_view flag) const;
  // The value given for a value flag, else its default; empty for any name
  // that is not a flag of the command.
  std::string String(std::string_view flag) const;
  // True when the option was written on the command line.
  bool IsSet(std::string_view flag) const;
  const Command& command() const { return *command_; }
  App& app() const { return *app_; }

 private:
  const Flag* Find(std::string_view flag) const;

  App* app_;
  const Command* command_;
  std::vector<std::string> args_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace oxtel::util::cli
