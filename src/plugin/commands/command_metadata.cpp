/*
 * Holds the texts, flags and command definitions of the plugin's generate, validate and list
 * commands, and hands them to the host. InitCommandDefinitions fills the globals with translated
 * texts, and the three get...Command builders copy those globals into command values kept in
 * CLI_COMMANDS. GetPluginCommandDefinition converts that list into the host's own type, so it
 * returns nothing before the initialisation has run. At run time beginCommand stands before a
 * command's own work and answers a request for help. The globals have no locking here, so they
 * should be filled before they are read from elsewhere.
 */
#include "plugin/commands/command_metadata.h"

#include "host/cirrova/terminal/color.h"
#include "plugin/i18n/i18n.h"

namespace oxtel::plugin::commands {

using i18n::T;
using util::cli::Flag;

// The description stays empty until InitCommandDefinitions, which can translate it; the name is
// the same in both places.
host::plugin::Namespace NAMESPACE{"sdk", ""};
// Holds copies: changing one of the flag or text globals later does not change the commands
// already built.
std::vector<util::cli::Command> CLI_COMMANDS;
std::string COMMAND_HELP_TEMPLATE;

// These texts are empty until InitCommandDefinitions assigns them, so a builder called earlier
// gives a command without description or usage text.
std::string cmdGenerateDescription;
std::string cmdGenerateUsageText;
std::string cmdValidateDescription;
std::string cmdValidateUsageText;
std::string cmdListDescription;
std::string cmdListUsageText;

// Defined with default values only; names, kinds and usages come from InitCommandDefinitions.
Flag cmdGenerateFlagPlatformAndroid;
Flag cmdGenerateFlagPlatformIos;
Flag cmdGenerateFlagPlatformSwiftServer;
Flag cmdGenerateFlagUnzip;
Flag cmdGenerateFlagOutput;
Flag cmdGenerateFlagForce;
Flag cmdGenerateFlagJob;
Flag cmdGenerateFlagWait;
Flag cmdListFlagURL;
Flag cmdGenerateFlagJSON;
Flag cmdValidateFlagFormat;
Flag cmdValidateFlagFailOn;
Flag cmdValidateFlagJSON;
Flag cmdListFlagJSON;

namespace {

// The one-line usages are not translated: "cirrova <namespace> <command> ...".
std::string OneLineUsage(std::string_view namespaceName, std::string_view command,
                         std::string_view rest) {
  // For "sdk", "list" and "SPACE" this gives "cirrova sdk list SPACE".
  std::string usage = "cirrova ";
  usage += namespaceName;
  usage += ' ';
  usage += command;
  usage += ' ';
  usage += rest;
  return usage;
}

// A switch takes no value, which GetPluginCommandDefinition later reports to the host by its kind;
// the last field stays empty.
Flag Switch(std::string name, std::string usage) {
  return Flag{Flag::Kind::kSwitch, std::move(name), std::move(usage), ""};
}

// The text is translated before it is coloured, so T receives the plain text without colour codes.
std::string Heading(std::string_view id) {
  return host::terminal::ColorizeBold(T(id), host::terminal::kBlue);
}

}  // namespace

// Assigns every global anew, so a second call rebuilds all texts instead of adding to them. The
// order matters: texts and flags first, then the commands that copy them.
void InitCommandDefinitions() {
  NAMESPACE = {"sdk",
               T("A Cirrova command line plugin to generate an SDK from an OpenAPI\n\t\t\t\t "
                 "specification document or to validate an OpenAPI spec")};

  // T receives the whole English text as its id, tabs and line breaks included, so a change of
  // layout alone is also a change of id.
  cmdGenerateDescription = T(
      "Generates a mobile SDK from a given OpenAPI specification or Cloud\n\t Foundry application "
      "in the current space.");
  cmdGenerateUsageText = T(
      "\t\tOPENAPI_DOC_LOCATION  - is a raw OpenAPI specification.\n\t\t\t\t\tCan be a URL hosting "
      "a spec or local file path (absolute or prefixed with current directory './')\n\t\t\t\t\tCan "
      "be either json or yaml.\n\t\tAPP_NAME\t\t- is the name of an app running in your current "
      "space\n\t\t\t\t\thosting OpenAPI specification.\n\t\tGENERATED_SDK_NAME\t  - is the name of "
      "the generated SDK.");
  cmdGenerateFlagPlatformAndroid =
      Switch("android", T("When present, generates an SDK for the Android platform."));
  cmdGenerateFlagPlatformIos =
      Switch("ios", T("When present, generates an SDK for the iOS / Swift platform."));
  cmdGenerateFlagPlatformSwiftServer =
      Switch("swift", T("When present, generates an SDK for the Swift Server platform."));
  cmdGenerateFlagUnzip = Switch(
      "unzip", T("When present, unzips the sdk in the current directory or in\n\tthe directory "
                 "specified by '--output' flag. Overwrites any\n\tfile with GENERATED_SDK_NAME."));
  // Built directly and not with Switch, because this flag takes a value.
  cmdGenerateFlagOutput =
      Flag{Flag::Kind::kValue, "output",
           T("When present, defines the directory where the SDK file will\n\tbe saved. Overwrites "
             "any file with GENERATED_SDK_NAME."),
           ""};
  cmdGenerateFlagForce = Switch(
      "force",
      T("With --unzip, replaces the SDK's earlier extraction and every\n\tfile the archive holds, "
        "whoever made them. Without it, only\n\tfiles that the manifest "
        ".oxtel-sdk-GENERATED_SDK_NAME.json lists\n\tand that are unchanged are replaced."));
  cmdGenerateFlagJob =
      Flag{Flag::Kind::kValue, "job",
           T("When present, takes up the wait for the job of that ID, which\n\tthis machine "
             "submitted in the last 7 days, and saves its SDK.\n\tNo document or platform flag "
             "is needed; the only argument is\n\tGENERATED_SDK_NAME (the name the job was "
             "submitted under when\n\tleft out)."),
           ""};
  // The figures are only text and have to be kept in step with the polling by hand. Both schedules
  // begin alike: 20 polls 2 seconds apart cover about the 40 seconds named for the fast phase.
  cmdGenerateFlagWait =
      Flag{Flag::Kind::kValue, "wait",
           T("When present, how long to wait for the job in all: 90s, 10m,\n\t1h, at most 24h. "
             "Polls come 2 seconds apart for 40 seconds,\n\tthen every 10 seconds. Without it, "
             "the job is polled 20 times,\n\t2 seconds apart."),
           ""};
  cmdValidateDescription = T("Determines if an OpenAPI specification is valid for SDK generation");
  cmdValidateUsageText =
      T("\t OPENAPI_DOC_LOCATION - is a raw OpenAPI specification (URL to spec or local file; json "
        "or yaml)\n\t APP_NAME  \t- is the name of an app running in your current space "
        "hosting\n\t\t\tOpenAPI spec.");
  // The name repeats kFormatFlag of ci_report.h, and the three values listed are those that
  // ParseReportFormat accepts; a new format needs a change in both places.
  cmdValidateFlagFormat =
      Flag{Flag::Kind::kValue, "format",
           T("When present, prints a report for CI systems in place of the\n\ttext: github "
             "(workflow commands), sarif (SARIF 2.1.0) or\n\tjunit (JUnit XML). Not with "
             "--json."),
           ""};
  cmdValidateFlagFailOn =
      Flag{Flag::Kind::kValue, "fail-on",
           T("When present, ends with status 2 when the document is not\n\tvalid (invalid), or "
             "also when it passes with warnings\n\t(warnings)."),
           ""};
  cmdListDescription =
      T("Lists apps in current space or in the space provided and\n\t validates the app's OpenAPI "
        "documentation located using\n\t the environment variable `OPENAPI_SPEC`");
  cmdListUsageText =
      T("\t SPACE - defines another space within the current organization\n\t\t\t\t\t\tin which to "
        "search for apps");
  cmdListFlagURL = Switch("url", T("When present, displays the OpenAPI url for each app present"));
  // One text for the three commands: each prints its own document.
  const std::string json =
      T("When present, prints the result as one JSON document on\n\tstandard output and nothing "
        "else.");
  // Three separate flags with the same name and text, one for each command's own list.
  cmdGenerateFlagJSON = Switch("json", json);
  cmdValidateFlagJSON = Switch("json", json);
  cmdListFlagJSON = Switch("json", json);

  // Must come after all the assignments above: the builders copy the globals as they are now, and
  // earlier they would copy empty texts and default flags.
  CLI_COMMANDS = {getGenerateCommand(NAMESPACE.Name), getValidateCommand(NAMESPACE.Name),
                  getListCommand(NAMESPACE.Name)};

  // Assigns where the lines below append, so that a repeated call starts the template afresh.
  COMMAND_HELP_TEMPLATE = Heading("NAME:");
  // The "with .ShortName" block opened here is closed by the "end" that follows the alias, so the
  // translated label between them is part of the block and is shown only when there is a short
  // name.
  COMMAND_HELP_TEMPLATE += "\n   {{.Name}} - {{.Description}}\n{{with .ShortName}}\n";
  COMMAND_HELP_TEMPLATE += T("ALIAS:");
  COMMAND_HELP_TEMPLATE += "\n   {{.}}{{end}}\n\n";
  COMMAND_HELP_TEMPLATE += Heading("USAGE:");
  // The "with .UsageText" block closes within this piece, but the "with .Flags" block stays open
  // across the OPTIONS heading, so a command without flags shows no such heading.
  COMMAND_HELP_TEMPLATE +=
      "\n   {{.Usage}}\n{{with .UsageText}}\n{{.}}{{end}}\n\n{{with .Flags}}\n";
  COMMAND_HELP_TEMPLATE += Heading("OPTIONS:");
  // The first "end" closes the range over the flags, the second the "with .Flags" block; dropping
  // either leaves the template unbalanced.
  COMMAND_HELP_TEMPLATE += "\n   {{range .}}{{.}}\n   {{end}}{{end}}\n";
}

// Reads the text and flag globals at the time of the call, so it needs InitCommandDefinitions to
// have assigned them.
util::cli::Command getGenerateCommand(std::string_view namespaceName) {
  util::cli::Command command;
  command.Name = "generate";
  command.Usage = OneLineUsage(
      namespaceName, "generate",
      "OPENAPI_DOC_LOCATION|APP_NAME GENERATED_SDK_NAME --android|--swift --unzip --output");
  command.UsageText = cmdGenerateUsageText;
  command.Description = cmdGenerateDescription;
  // The category carries the namespace: GetPluginCommandDefinition copies it into the host
  // command's Namespace.
  command.Category = std::string(namespaceName);
  // The order here is the order in which the host receives the flags. A flag global that is not
  // listed here does not become part of the command.
  command.Flags = {cmdGenerateFlagPlatformAndroid,
                   cmdGenerateFlagPlatformIos,
                   cmdGenerateFlagPlatformSwiftServer,
                   cmdGenerateFlagUnzip,
                   cmdGenerateFlagOutput,
                   cmdGenerateFlagForce,
                   cmdGenerateFlagJob,
                   cmdGenerateFlagWait,
                   cmdGenerateFlagJSON};
  return command;
}

// Has the same need for filled globals as getGenerateCommand.
util::cli::Command getValidateCommand(std::string_view namespaceName) {
  util::cli::Command command;
  command.Name = "validate";
  command.Usage = OneLineUsage(namespaceName, "validate", "OPENAPI_DOC_LOCATION | APP_NAME");
  command.UsageText = cmdValidateUsageText;
  command.Description = cmdValidateDescription;
  command.Category = std::string(namespaceName);
  // Both report flags are listed although --format and --json exclude each other; the list itself
  // does not enforce that.
  command.Flags = {cmdValidateFlagFormat, cmdValidateFlagFailOn, cmdValidateFlagJSON};
  return command;
}

// Also depends on the globals being filled first; the namespace name only shapes the usage line
// and the category.
util::cli::Command getListCommand(std::string_view namespaceName) {
  util::cli::Command command;
  command.Name = "list";
  command.Usage = OneLineUsage(namespaceName, "list", "SPACE");
  command.UsageText = cmdListUsageText;
  command.Description = cmdListDescription;
  command.Category = std::string(namespaceName);
  command.Flags = {cmdListFlagURL, cmdListFlagJSON};
  return command;
}

// Converts copies and leaves CLI_COMMANDS as it is, so it can be called repeatedly. UsageText and
// the kind of each flag do not pass through as such.
std::vector<host::plugin::Command> GetPluginCommandDefinition() {
  std::vector<host::plugin::Command> commands;
  for (const util::cli::Command& definition : CLI_COMMANDS) {
    host::plugin::Command command;
    command.Namespace = definition.Category;
    command.Name = definition.Name;
    command.Description = definition.Description;
    command.Usage = definition.Usage;
    for (const Flag& flag : definition.Flags) {
      // The last value tells the host whether the flag takes a value: true for "output", false for
      // "unzip".
      command.Flags.push_back({flag.name, flag.usage, flag.kind != Flag::Kind::kSwitch});
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

// std::nullopt means that help was asked for and the command should stop; an empty vector is a
// normal call without arguments.
std::optional<std::vector<std::string>> beginCommand(util::cli::Context& context,
                                                     host::terminal::UI& /*ui*/,
                                                     std::string_view commandName) {
  const std::vector<std::string>& args = context.Args();
  // Only a single argument in one of these three spellings counts. "help" followed by another
  // argument, or "hELP", is passed on as ordinary input, while an app named "help" cannot be given
  // as the only argument.
  if (args.size() == 1 && (args[0] == "help" || args[0] == "Help" || args[0] == "HELP")) {
    (void)context.app().ShowCommandHelp(commandName);
    return std::nullopt;
  }
  // Copies the arguments, so the result does not depend on the context staying alive.
  return args;
}

}  // namespace oxtel::plugin::commands
