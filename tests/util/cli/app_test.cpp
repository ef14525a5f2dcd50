/*
 * Drives an App with command lines and checks its exit status, its two output streams and the
 * actions that ran. The fixture sends both streams to string buffers, and one shared action
 * records its calls as text, so a table row can state a whole outcome. Rows that expect help
 * compare against help the same application renders on request, while separate tests pin the exact
 * layout. The last test builds a Context directly, without parsing a command line.
 */
#include "util/cli/app.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/strings.h"

namespace oxtel::util::cli {
namespace {

// The command help layout used by the plugin, with colour-free headings.
const std::string kHelpTemplate = std::string("NAME:") +
                                  "\n   {{.Name}} - {{.Description}}\n{{with .ShortName}}\n" +
                                  "ALIAS:" + "\n   {{.}}{{end}}\n\n" + "USAGE:" +
                                  "\n   {{.Usage}}\n{{with .UsageText}}\n{{.}}{{end}}\n\n"
                                  "{{with .Flags}}\n" +
                                  "OPTIONS:" + "\n   {{range .}}{{.}}\n   {{end}}{{end}}\n";

// An application with three commands of different shape: generate has two switches and a value,
// validate has no flags, and list has an alias and a flag that leaves its kind at the default, a
// switch.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    app_.Name = "cirrova Oxtel-sdk-gen";
    app_.Version = "0.1.21";
    app_.CommandHelpTemplate = kHelpTemplate;
    app_.Writer = &out_;
    app_.ErrWriter = &err_;
    // Records a call as, for example, "generate [loc,name] android=1 unzip=0 output=def": the
    // command, its arguments, then its flags in the order of their definition, not the order
    // typed.
    const auto record = [this](Context& context) {
      std::string line = context.command().Name + " [" + Join(context.Args(), ",") + "]";
      for (const Flag& flag : context.command().Flags) {
        line += " " + flag.name + "=" +
                (flag.kind == Flag::Kind::kSwitch ? (context.Bool(flag.name) ? "1" : "0")
                                                  : context.String(flag.name));
      }
      ran_.push_back(line);
    };
    // The order matters: later tests reach validate as Commands[1]. Tabs and line breaks in the
    // texts are deliberate input for the alignment of the help.
    app_.Commands = {
        {.Name = "generate",
         .Usage = "cirrova sdk generate DOC NAME --android --output",
         .UsageText = "\tDOC\t- where the document is\n\tNAME\t- the SDK name",
         .Description = "Generates an SDK from a document\n\t in the space.",
         .Flags = {{.kind = Flag::Kind::kSwitch, .name = "android", .usage = "For Android."},
                   {.kind = Flag::Kind::kSwitch,
                    .name = "unzip",
                    .usage = "Unzips the archive in\n\tthe output directory."},
                   {.kind = Flag::Kind::kValue,
                    .name = "output",
                    .usage = "Where to save it.",
                    .default_value = "def"}},
         .action = record},
        {.Name = "validate",
         .Usage = "cirrova sdk validate DOC",
         .Description = "Checks a document",
         .action = record},
        {.Name = "list",
         .ShortName = "l",
         .Usage = "cirrova sdk list SPACE",
         .Description = "Lists apps",
         .Flags = {{.name = "url", .usage = "Shows URLs."}},
         .action = record},
    };
  }

  // Renders into a stream of its own, so out_ keeps what an earlier Run wrote. Writer must point
  // back to out_ before the return, since `help` ends here and the application would hold a
  // dangling pointer.
  std::string CommandHelp(const std::string& name) {
    std::ostringstream help;
    app_.Writer = &help;
    EXPECT_TRUE(app_.ShowCommandHelp(name).has_value()) << name;
    app_.Writer = &out_;
    return help.str();
  }

  std::string AppHelp() {
    std::ostringstream help;
    app_.Writer = &help;
    app_.ShowAppHelp();
    app_.Writer = &out_;
    return help.str();
  }

  // Puts a program name in front, as in argv, so an empty list still reaches the application as
  // one element.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "Oxtel-sdk-gen");
    return app_.Run(args);
  }

  App app_;
  std::ostringstream out_;
  std::ostringstream err_;
  // One entry for each action called, so both a missing call and a second one show up.
  std::vector<std::string> ran_;
};

// Tabs end cells, and a cell is padded to the widest in its column plus two. The longest option
// cell, "   --output value", has 17 characters, so its descriptions start after 19; a continued
// line has an empty first cell and gets 19 spaces. The leading tab before DOC is an empty column,
// two wide.
TEST_F(AppTest, CommandHelpRendersTheTemplateAndAlignsIt) {
  EXPECT_EQ(CommandHelp("generate"),
            "NAME:\n"
            "   generate - Generates an SDK from a document\n"
            "   in the space.\n"
            "\n\n"
            "USAGE:\n"
            "   cirrova sdk generate DOC NAME --android --output\n"
            "\n"
            "  DOC   - where the document is\n"
            "  NAME  - the SDK name\n"
            "\n\n"
            "OPTIONS:\n"
            "   --android       For Android.\n"
            "   --unzip         Unzips the archive in\n"
            "                   the output directory.\n"
            "   --output value  Where to save it.\n"
            "   \n");
  // Without flags, usage text or alias the optional blocks are left out.
  EXPECT_EQ(
      CommandHelp("validate"),
      "NAME:\n   validate - Checks a document\n\n\nUSAGE:\n   cirrova sdk validate DOC\n\n\n\n");
}

// An unknown name comes back as an error for the caller to report; the function itself writes
// nothing to Writer.
TEST_F(AppTest, CommandHelpOfAnUnknownNameIsAnErrorAndPrintsNothing) {
  auto shown = app_.ShowCommandHelp("nope");
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().message, "No help topic for 'nope'");
  EXPECT_EQ(out_.str(), "");
}

// The same failure seen from two sides: ShowCommandHelp returns the error, while Run prints it to
// ErrWriter and gives status 1. Nothing of the help may reach Writer, not even a part.
TEST_F(AppTest, CommandHelpReportsATemplateError) {
  app_.CommandHelpTemplate = "{{.Nope}}";
  EXPECT_FALSE(app_.ShowCommandHelp("generate").has_value());
  EXPECT_EQ(Run({"generate", "--help"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "template: line 1: unknown field \"Nope\"\n");
}

// Options may stand before or after arguments until "--" ends them, and the last of a repeated
// option wins: --unzip --unzip=0 gives unzip=0. A value option takes the next word even if it
// looks like an option, and --output=a=b splits at the first equals sign only. Before the command
// name an option belongs to the application, so "-h generate" shows the application's help. Usage
// errors give 1 and go to Writer; unknown names give 3 and go to ErrWriter.
TEST_F(AppTest, RunsCommandLines) {
  // `writer` is the text before the help, `help` names whose help follows it:
  // "" none, "*" the application's, otherwise that command's.
  const struct {
    std::vector<std::string> args;
    int status;
    // The empty initialisers here and below let a row stop after its last field that matters.
    std::string ran{};  // the action's record; empty when no action ran
    std::string writer{};
    std::string help{};
    std::string err{};
  } cases[] = {
      {{"generate", "loc", "name", "--android"},
       0,
       "generate [loc,name] android=1 unzip=0 output=def"},
      {{"generate", "--output", "dir", "loc"}, 0, "generate [loc] android=0 unzip=0 output=dir"},
      {{"generate", "loc", "--output=a=b", "-unzip"},
       0,
       "generate [loc] android=0 unzip=1 output=a=b"},
      {{"generate", "--output="}, 0, "generate [] android=0 unzip=0 output="},
      {{"generate", "--output", "--android"}, 0, "generate [] android=0 unzip=0 output=--android"},
      {{"generate", "--android=false", "--unzip=T"}, 0, "generate [] android=0 unzip=1 output=def"},
      {{"generate", "--unzip", "--unzip=0"}, 0, "generate [] android=0 unzip=0 output=def"},
      {{"generate", "--", "--android", "x"},
       0,
       "generate [--android,x] android=0 unzip=0 output=def"},
      {{"generate", "-", "--android"}, 0, "generate [-] android=1 unzip=0 output=def"},
      {{"generate", "help"}, 0, "generate [help] android=0 unzip=0 output=def"},
      {{"l", "--url", "space"}, 0, "list [space] url=1"},
      {{"--", "validate", "doc"}, 0, "validate [doc]"},
      {{"generate", "--output"},
       1,
       "",
       "Incorrect Usage: flag needs an argument: -output\n\n",
       "generate"},
      {{"generate", "x", "--bogus", "--android"},
       1,
       "",
       "Incorrect Usage: flag provided but not defined: -bogus\n\n",
       "generate"},
      {{"generate", "--bogus=1"},
       1,
       "",
       "Incorrect Usage: flag provided but not defined: -bogus\n\n",
       "generate"},
      {{"validate", "--android"},
       1,
       "",
       "Incorrect Usage: flag provided but not defined: -android\n\n",
       "validate"},
      {{"generate", "--android=yes"},
       1,
       "",
       "Incorrect Usage: invalid boolean value \"yes\" for -android: parse error\n\n",
       "generate"},
      {{"generate", "---x"}, 1, "", "Incorrect Usage: bad flag syntax: ---x\n\n", "generate"},
      {{"generate", "--help"}, 0, "", "", "generate"},
      {{"list", "space", "-h"}, 0, "", "", "list"},
      {{"nope", "--android"}, 3, "", "", "", "No help topic for 'nope'\n"},
      {{}, 0, "", "", "*"},
      {{"help"}, 0, "", "", "*"},
      {{"h"}, 0, "", "", "*"},
      {{"--help"}, 0, "", "", "*"},
      {{"-h", "generate"}, 0, "", "", "*"},
      {{"help", "generate"}, 0, "", "", "generate"},
      {{"h", "l"}, 0, "", "", "list"},
      {{"help", "nope"}, 3, "", "", "", "No help topic for 'nope'\n"},
      {{"-x"}, 1, "", "Incorrect Usage: flag provided but not defined: -x\n\n", "*"},
      {{"--version"}, 0, "", "cirrova Oxtel-sdk-gen version 0.1.21\n"},
      {{"-v", "generate"}, 0, "", "cirrova Oxtel-sdk-gen version 0.1.21\n"},
  };
  for (const auto& c : cases) {
    const std::string line = Join(c.args, " ");
    // The streams and the record gather text across runs, so they are emptied before each row.
    out_.str("");
    err_.str("");
    ran_.clear();
    EXPECT_EQ(Run(c.args), c.status) << line;
    EXPECT_EQ(Join(ran_, "\n"), c.ran) << line;
    // Rendered after the run, which is possible because both helpers write to their own stream and
    // leave out_ alone.
    const std::string help = c.help.empty() ? "" : c.help == "*" ? AppHelp() : CommandHelp(c.help);
    EXPECT_EQ(out_.str(), c.writer + help) << line;
    EXPECT_EQ(err_.str(), c.err) << line;
  }
}

// A rejected option within two edits of one the command (or, before the
// command name, the application) defines is followed by that option; the
// first nearest one in the order of the definitions wins, and one-letter
// options are only ever suggested for exact ones.
TEST_F(AppTest, RejectedOptionNamesTheNearestDefinedOne) {
  // Ends in a single dash, since the message names the option with one dash however it was typed.
  const std::string notDefined = "Incorrect Usage: flag provided but not defined: -";
  // andriod becomes android by changing two letters, and zip becomes unzip by adding two. "u" is
  // also two additions from url but gets no suggestion, being a single letter; "x" is one change
  // from "h" and gets none for the same reason.
  const struct {
    std::vector<std::string> args;
    std::string writer;
    std::string help;
  } cases[] = {
      {{"generate", "x", "--andriod"},
       notDefined + "andriod\nDid you mean --android?\n\n",
       "generate"},
      {{"generate", "-Android=1"}, notDefined + "Android\nDid you mean --android?\n\n", "generate"},
      {{"generate", "--outptu", "dir"},
       notDefined + "outptu\nDid you mean --output?\n\n",
       "generate"},
      {{"generate", "--zip"}, notDefined + "zip\nDid you mean --unzip?\n\n", "generate"},
      {{"generate", "--andr"}, notDefined + "andr\n\n", "generate"},  // three away
      {{"list", "--ulr"}, notDefined + "ulr\nDid you mean --url?\n\n", "list"},
      {{"list", "--hlep"}, notDefined + "hlep\nDid you mean --help?\n\n", "list"},
      {{"list", "--u"}, notDefined + "u\n\n", "list"},
      {{"validate", "--x"}, notDefined + "x\n\n", "validate"},
      {{"--verison"}, notDefined + "verison\nDid you mean --version?\n\n", "*"},
  };
  for (const auto& c : cases) {
    const std::string line = Join(c.args, " ");
    out_.str("");
    EXPECT_EQ(Run(c.args), 1) << line;
    // The record is not emptied between rows, as a rejected option must keep the action from
    // running in every one of them.
    EXPECT_TRUE(ran_.empty()) << line;
    const std::string help = c.help == "*" ? AppHelp() : CommandHelp(c.help);
    EXPECT_EQ(out_.str(), c.writer + help) << line;
  }

  // A caller's function replaces the whole suggestion sentence. It receives the option with its
  // dashes, "--url", and the line break after its text is added by the application.
  app_.SuggestionText = [](std::string_view option) { return "Meant " + std::string(option); };
  out_.str("");
  EXPECT_EQ(Run({"list", "--ulr"}), 1);
  EXPECT_EQ(out_.str(), notDefined + "ulr\nMeant --url\n\n" + CommandHelp("list"));
}

TEST_F(AppTest, AppHelpListsCommandsAndGlobalOptions) {
  app_.Name = "tool";
  app_.Version = "1.0";
  // A category moves validate out of the plain list into a group with its own heading, placed
  // after help and indented two spaces further.
  app_.Commands[1].Category = "sdk";
  EXPECT_EQ(AppHelp(),
            "NAME:\n"
            "   tool - A new cli application\n"
            "\n"
            "USAGE:\n"
            "   tool [global options] command [command options] [arguments...]\n"
            "\n"
            "VERSION:\n"
            "   1.0\n"
            "\n"
            "COMMANDS:\n"
            "   generate  cirrova sdk generate DOC NAME --android --output\n"
            "   list, l   cirrova sdk list SPACE\n"
            "   help, h   Shows a list of commands or help for one command\n"
            "\n"
            "   sdk:\n"
            "     validate  cirrova sdk validate DOC\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   --help, -h     show help\n"
            "   --version, -v  print the version\n");
}

// Run does not turn an action's exception into a status; it passes to the caller, who has to catch
// it.
TEST_F(AppTest, ActionExceptionsPropagate) {
  app_.Commands[1].action = [](Context&) { throw std::runtime_error("boom"); };
  EXPECT_THROW(Run({"validate"}), std::runtime_error);
}

// Bool on the value flag is false and an undefined name reads as false or empty, even when the
// given values contain it, as they do for "stray".
TEST(ContextTest, ReadsOnlyTheCommandsOwnFlagsByKind) {
  App app;
  const Command command{
      .Name = "c",
      .Flags = {{.kind = Flag::Kind::kSwitch, .name = "on"},
                {.kind = Flag::Kind::kValue, .name = "out", .default_value = "d"}}};
  const Context given(app, command, {"a"}, {{"on", "true"}, {"out", "x"}, {"stray", "true"}});
  EXPECT_TRUE(given.Bool("on"));
  EXPECT_FALSE(given.Bool("out"));
  EXPECT_FALSE(given.Bool("stray"));
  EXPECT_EQ(given.String("out"), "x");
  EXPECT_EQ(given.String("stray"), "");
  EXPECT_TRUE(given.IsSet("out"));

  // With nothing given, String falls back to the default "d", and only IsSet tells this from a
  // value the user gave.
  const Context defaults(app, command, {}, {});
  EXPECT_FALSE(defaults.Bool("on"));
  EXPECT_EQ(defaults.String("out"), "d");
  EXPECT_FALSE(defaults.IsSet("out"));
  // Addresses are compared because the context refers to the caller's objects and holds no copies,
  // so both must outlive it.
  EXPECT_EQ(&defaults.app(), &app);
  EXPECT_EQ(&defaults.command(), &command);
}

}  // namespace
}  // namespace oxtel::util::cli
