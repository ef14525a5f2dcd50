#include "util/cli/app.h"

#include <algorithm>
#include <iostream>
#include <span>
#include <utility>

#include "util/cli/tabwriter.h"
#include "util/cli/template.h"
#include "util/edit_distance.h"
#include "util/strings.h"

namespace oxtel::util::cli {

// The field names must match the keys of the record that ShowCommandHelp builds.
const std::string_view kDefaultCommandHelpTemplate =
    "NAME:\n   {{.Name}} - {{.Description}}\n{{with .ShortName}}\nALIAS:\n   {{.}}{{end}}\n\n"
    "USAGE:\n   {{.Usage}}\n{{with .UsageText}}\n{{.}}{{end}}\n\n"
    "{{with .Flags}}\nOPTIONS:\n   {{range .}}{{.}}\n   {{end}}{{end}}\n";

namespace {

constexpr std::string_view kHelpUsage = "Shows a list of commands or help for one command";

// Returns the same object on each call: RunCommand recognises the built-in help by its address,
// not its name. A user command called "help" is found first, has another address and so runs its
// own action.
const Command& HelpCommand() {
  static const Command help{.Name = "help",
                            .ShortName = "h",
                            .Usage = std::string(kHelpUsage),
                            .UsageText = "",
                            .Description = std::string(kHelpUsage),
                            .Category = "",
                            .Flags = {},
                            .action = nullptr};
  return help;
}

// Options every command understands besides its own.
const std::vector<Flag>& BuiltInCommandFlags() {
  static const std::vector<Flag> flags{{.name = "help"}, {.name = "h"}};
  return flags;
}

// All four are switches by the default kind, so no global option takes the word after it, which
// may be the command name.
const std::vector<Flag>& GlobalFlags() {
  static const std::vector<Flag> flags{
      {.name = "help"}, {.name = "h"}, {.name = "version"}, {.name = "v"}};
  return flags;
}

struct ParsedOptions {
  std::vector<std::string> positional;
  // The transparent std::less<> lets find and contains take a string_view without building a
  // string.
  std::map<std::string, std::string, std::less<>> values;

  bool Switch(std::string_view name) const {
    const auto found = values.find(name);
    return found != values.end() && found->second == "true";
  }
};

// Accepts just these spellings; "yes", "tRUE" and the empty text of "--force=" are errors, not
// false.
Result<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return Fail("parse error");
}

// Tables are searched in the order given and the first match wins, so the caller's order decides
// which flag shadows which.
const Flag* FindFlag(std::span<const std::vector<Flag>* const> tables, std::string_view name) {
  for (const std::vector<Flag>* table : tables) {
    for (const Flag& flag : *table) {
      if (flag.name == name) return &flag;
    }
  }
  return nullptr;
}

// Why a command line's options were rejected: the parser's error text and,
// for an option that is not defined, its name as written (without dashes).
struct Rejection {
  std::string error;
  std::string undefined{};
};

std::unexpected<Rejection> Reject(std::string error, std::string_view undefined = {}) {
  return std::unexpected(Rejection{std::move(error), std::string(undefined)});
}

// The first flag of `tables` nearest to `name` within two edits, or null.
// A flag is only suggested when fewer edits part it from `name` than either
// has bytes, so that no one-letter option stands for any other.
const Flag* NearestFlag(std::span<const std::vector<Flag>* const> tables, std::string_view name) {
  constexpr std::size_t kMostEdits = 2;
  const Flag* nearest = nullptr;
  std::size_t nearest_distance = kMostEdits + 1;
  for (const std::vector<Flag>* table : tables) {
    for (const Flag& flag : *table) {
      const std::size_t longest = std::max(flag.name.size(), name.size());
      const std::size_t shortest = std::min(flag.name.size(), name.size());
      if (longest - shortest > kMostEdits) continue;
      const std::size_t distance = EditDistance(name, flag.name);
      if (distance < nearest_distance && distance < shortest) {
        nearest = &flag;
        nearest_distance = distance;
      }
    }
  }
  return nearest;
}

// Reads the options among `args`. With `interleaved`, options may follow
// positional arguments; otherwise the first positional argument ends the
// options and it and everything after it are positional.
std::expected<ParsedOptions, Rejection> ParseOptions(
    std::span<const std::string> args, std::span<const std::vector<Flag>* const> tables,
    bool interleaved) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      if (!interleaved) {
        parsed.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      parsed.positional.insert(parsed.positional.end(),
                               args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Reject("bad flag syntax: " + arg);
    std::string_view value;
    const std::size_t equals = name.find('=');
    const bool has_value = equals != std::string_view::npos;
    if (has_value) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Flag* flag = FindFlag(tables, name);
    if (flag == nullptr)
      return Reject("flag provided but not defined: -" + std::string(name), name);
    if (flag->kind == Flag::Kind::kSwitch) {
      bool on = true;
      if (has_value) {
        auto parsed_bool = ParseBool(value);
        if (!parsed_bool) {
          return Reject("invalid boolean value " + Quote(value) + " for -" + std::string(name) +
                        ": " + parsed_bool.error().message);
        }
        on = *parsed_bool;
      }
      parsed.values.insert_or_assign(std::string(name), on ? "true" : "false");
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return Reject("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    parsed.values.insert_or_assign(std::string(name), std::string(value));
  }
  return parsed;
}

}  // namespace

std::string Flag::HelpEntry() const {
  std::string entry = "--" + name;
  if (kind == Kind::kValue) entry += " value";
  return entry + "\t" + usage;
}

bool Command::HasName(std::string_view name) const {
  // Without the emptiness test, an empty word would match every command that has no ShortName.
  return name == Name || (!ShortName.empty() && name == ShortName);
}

std::ostream& App::Out() const { return Writer != nullptr ? *Writer : std::cout; }
std::ostream& App::Err() const { return ErrWriter != nullptr ? *ErrWriter : std::cerr; }

const Command* App::FindCommand(std::string_view name) const {
  for (const Command& command : Commands) {
    if (command.HasName(name)) return &command;
  }
  return HelpCommand().HasName(name) ? &HelpCommand() : nullptr;
}

int App::Run(const std::vector<std::string>& args) {
  const std::span<const std::string> rest =
      args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
  const std::vector<Flag>* const tables[] = {&GlobalFlags()};
  auto global = ParseOptions(rest, tables, /*interleaved=*/false);
  if (!global) {
    ReportRejection(global.error().error, global.error().undefined, tables);
    ShowAppHelp();
    return 1;
  }
  if (global->Switch("help") || global->Switch("h")) {
    ShowAppHelp();
    return 0;
  }
  if (global->Switch("version") || global->Switch("v")) {
    Out() << Name << " version " << Version << "\n";
    return 0;
  }
  if (global->positional.empty()) {
    ShowAppHelp();
    return 0;
  }
  std::vector<std::string>& positional = global->positional;
  const Command* command = FindCommand(positional.front());
  if (command == nullptr) {
    Err() << "No help topic for '" << positional.front() << "'\n";
    return 3;
  }
  positional.erase(positional.begin());
  return RunCommand(*command, std::move(positional));
}

int App::RunCommand(const Command& command, std::vector<std::string> args) {
  const std::vector<Flag>* const tables[] = {&command.Flags, &BuiltInCommandFlags()};
  auto parsed = ParseOptions(args, tables, /*interleaved=*/true);
  if (!parsed) {
    ReportRejection(parsed.error().error, parsed.error().undefined, tables);
    (void)ShowHelpOrReport(command.Name);
    return 1;
  }
  // A command's own "help" or "h" flag shadows the built-in one.
  const bool help_requested =
      (FindFlag(std::span(tables).first(1), "help") == nullptr && parsed->Switch("help")) ||
      (FindFlag(std::span(tables).first(1), "h") == nullptr && parsed->Switch("h"));
  if (help_requested) return ShowHelpOrReport(command.Name);

  if (&command == &HelpCommand()) {
    if (parsed->positional.empty()) {
      ShowAppHelp();
      return 0;
    }
    auto shown = ShowCommandHelp(parsed->positional.front());
    if (!shown) {
      Err() << shown.error().message << "\n";
      return 3;
    }
    return 0;
  }
  if (command.action) {
    Context context(*this, command, std::move(parsed->positional), std::move(parsed->values));
    command.action(context);
  }
  return 0;
}

void App::ReportRejection(std::string_view error, std::string_view undefined,
                          std::span<const std::vector<Flag>* const> tables) {
  Out() << "Incorrect Usage: " << error << "\n";
  if (const Flag* near = undefined.empty() ? nullptr : NearestFlag(tables, undefined)) {
    const std::string option = "--" + near->name;
    Out() << (SuggestionText ? SuggestionText(option) : "Did you mean " + option + "?") << "\n";
  }
  Out() << "\n";
}

int App::ShowHelpOrReport(std::string_view name) {
  auto shown = ShowCommandHelp(name);
  if (shown) return 0;
  Err() << shown.error().message << "\n";
  return 1;
}

Status App::ShowCommandHelp(std::string_view name) {
  const Command* command = FindCommand(name);
  if (command == nullptr) return Fail("No help topic for '" + std::string(name) + "'");
  std::vector<std::string> entries;
  entries.reserve(command->Flags.size());
  for (const Flag& flag : command->Flags) entries.push_back(flag.HelpEntry());
  const TemplateValue record = TemplateValue::Record({
      {"Name", command->Name},
      {"ShortName", command->ShortName},
      {"Usage", command->Usage},
      {"UsageText", command->UsageText},
      {"Description", command->Description},
      {"Flags", TemplateValue::TextList(entries)},
  });
  // Rendering finishes before anything is written, so a failing template leaves no partial help on
  // the output.
  auto rendered = RenderTemplate(
      CommandHelpTemplate.empty() ? kDefaultCommandHelpTemplate : CommandHelpTemplate, record);
  if (!rendered) return Fail(std::move(rendered.error()));
  Out() << AlignColumns(*rendered);
  return {};
}

void App::ShowAppHelp() {
  std::string text = "NAME:\n   " + Name + " - " + Usage + "\n\n";
  text += "USAGE:\n   " + Name + " [global options] command [command options] [arguments...]\n";
  if (!Version.empty()) text += "\nVERSION:\n   " + Version + "\n";

  const auto entry = [](const Command& command, std::string_view indent) {
    std::string names = command.Name;
    if (!command.ShortName.empty()) names += ", " + command.ShortName;
    return std::string(indent) + names + "\t" + command.Usage + "\n";
  };
  text += "\nCOMMANDS:\n";
  // Holds each category once, in order of first appearance: commands in categories B, A, B are
  // listed as both of B, then A.
  std::vector<std::string> categories;
  for (const Command& command : Commands) {
    if (command.Category.empty()) {
      text += entry(command, "   ");
    } else if (std::find(categories.begin(), categories.end(), command.Category) ==
               categories.end()) {
      categories.push_back(command.Category);
    }
  }
  // The built-in help is not in Commands, so it is added by hand, after the commands without a
  // category.
  text += entry(HelpCommand(), "   ");
  for (const std::string& category : categories) {
    text += "\n   " + category + ":\n";
    for (const Command& command : Commands) {
      if (command.Category == category) text += entry(command, "     ");
    }
  }

  text += "\nGLOBAL OPTIONS:\n";
  // These two lines are fixed text and must be kept in step with GlobalFlags.
  text += "   --help, -h\tshow help\n";
  text += "   --version, -v\tprint the version\n";
  Out() << AlignColumns(text);
}

Context::Context(App& app, const Command& command, std::vector<std::string> args,
                 std::map<std::string, std::string, std::less<>> values)
    : app_(&app), command_(&command), args_(std::move(args)), values_(std::move(values)) {}

// Searches the command's own flags only, so Bool and String don't answer for a built-in "help" the
// command hasn't declared.
const Flag* Context::Find(std::string_view flag) const {
  for (const Flag& candidate : command_->Flags) {
    if (candidate.name == flag) return &candidate;
  }
  return nullptr;
}

bool Context::Bool(std::string_view flag) const {
  const Flag* found = Find(flag);
  // The kind test keeps a value flag given the text "true" from passing as a switch.
  if (found == nullptr || found->kind != Flag::Kind::kSwitch) return false;
  const auto value = values_.find(flag);
  return value != values_.end() && value->second == "true";
}

std::string Context::String(std::string_view flag) const {
  const Flag* found = Find(flag);
  if (found == nullptr) return "";
  const auto value = values_.find(flag);
  // An option given as "--name=" yields the empty text, not the default.
  return value != values_.end() ? value->second : found->default_value;
}

// Asks the map alone, without Find: after "--help=false" the action runs and IsSet("help") is
// true, though Bool("help") is false.
bool Context::IsSet(std::string_view flag) const { return values_.contains(flag); }

}  // namespace oxtel::util::cli
