// The whole program in-process: the host protocol, help, parser errors and
// exit statuses.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <streambuf>

#include "plugin/main.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/strings.h"
#include "version.h"

namespace oxtel::testing {
namespace {

// Without OXTEL_SOURCE_DIR the path is relative to the working directory, so the tests then have
// to start in the source root.
std::string Fixture(const std::string& name) {
  const char* source = std::getenv("OXTEL_SOURCE_DIR");
  return ReadFile(std::filesystem::path(source ? source : ".") / "tests/plugin/testdata" / name);
}

// The metadata fixture with the build's version in place of its
// placeholders, which name the parts of the project VERSION.
std::string MetadataFixture() {
  std::string metadata = Fixture("metadata.json");
  metadata =
      util::ReplaceFirst(metadata, "@PROJECT_VERSION_MAJOR@", std::to_string(version::kMajor));
  metadata =
      util::ReplaceFirst(metadata, "@PROJECT_VERSION_MINOR@", std::to_string(version::kMinor));
  // The patch part is filled from kBuild, not from a constant named after it.
  return util::ReplaceFirst(metadata, "@PROJECT_VERSION_PATCH@", std::to_string(version::kBuild));
}

// googletest builds a new fixture object for each test, so every test gets a harness of its own.
// Settings have to be made on it before the Run that is to see them.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramHarness program;
};

TEST_F(ProgramTest, MetadataIsTheExactCompactJson) {
  const ProgramResult result = program.Run({"SendMetadata"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, MetadataFixture());
  EXPECT_EQ(result.err, "");
}

// The metadata request is a single argument in exact case. Otherwise the first word is taken as a
// command name, so SendMetadata with an extra argument ends like any unknown command, with status
// 3.
TEST_F(ProgramTest, AnythingElseThanExactlySendMetadataIsRunMode) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"sendmetadata"}, {"SENDMETADATA"}, {"SendMetadata", "extra"}};
  for (const auto& args : command_lines) {
    const ProgramResult result = program.Run(args);
    EXPECT_EQ(result.status, 3) << args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No help topic for '" + args[0] + "'\n");
  }
}

TEST_F(ProgramTest, CommandHelpIsExactAndEndsWithStatusZero) {
  const std::pair<std::string, std::string> cases[] = {
      {"generate", "help_generate.txt"},
      {"validate", "help_validate.txt"},
      {"list", "help_list.txt"},
  };
  for (const auto& [command, fixture] : cases) {
    for (const char* word : {"help", "Help", "HELP"}) {
      const ProgramResult result = program.Run({command, word});
      EXPECT_EQ(result.status, 0) << command << " " << word;
      EXPECT_EQ(result.out, Fixture(fixture)) << command << " " << word;
      EXPECT_EQ(result.err, "");
    }
  }
}

// Help has to be the only argument after the command. The output is only required to differ from
// the help page; its wording is left open.
TEST_F(ProgramTest, HelpWithAnotherArgumentOrOtherCaseIsNotHelp) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"generate", "help", "extra"}, {"generate", "hElp"}}) {
    const ProgramResult result = program.Run(args);
    EXPECT_NE(result.out, Fixture("help_generate.txt"));
    EXPECT_EQ(result.status, 1);
  }
}

TEST_F(ProgramTest, HelpHeadingsFollowTheConfiguredLocale) {
  program.WriteHostConfig(R"({"Locale": "pt_BR"})");
  const ProgramResult result = program.Run({"generate", "help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Fixture("help_generate_pt_BR.txt"));
}

TEST_F(ProgramTest, ColourIsForcedOnAPipeWithCirrovaColorTrue) {
  program.env().Set("CIRROVA_COLOR", "true");
  EXPECT_EQ(program.Run({"validate", "help"}).out, Fixture("help_validate_color.txt"));
}

TEST_F(ProgramTest, ColourIsOffOnATerminalWithCirrovaColorFalse) {
  program.env().Set("CIRROVA_COLOR", "false");
  EXPECT_EQ(program.Run({"validate", "help"}, /*stdout_is_terminal=*/true).out,
            Fixture("help_validate.txt"));
  program.env().Set("CIRROVA_COLOR", "TRUE");  // not exactly "true": the terminal decides
  // Not a terminal on purpose: if TRUE counted as true, colour would be forced here and the plain
  // page would not match.
  EXPECT_EQ(program.Run({"validate", "help"}, /*stdout_is_terminal=*/false).out,
            Fixture("help_validate.txt"));
}

// An option the command does not take ends the run with status 1, so that a
// script notices that nothing was done; a defined option near it is named.
TEST_F(ProgramTest, RejectedOptionPrintsUsageAndHelpWithStatusOne) {
  // The text in lines stands between "Incorrect Usage: " and the help page. The message shows one
  // dash even where two were typed, so --andriod is reported as -andriod. The hint, with two
  // dashes, appears only if a defined option is close: --jsno leads to --json, --bogus to nothing.
  const struct {
    std::vector<std::string> args;
    std::string lines;
  } cases[] = {
      {{"generate", "./api.json", "x", "--andriod"},
       "flag provided but not defined: -andriod\nDid you mean --android?\n"},
      {{"generate", "x", "--bogus"}, "flag provided but not defined: -bogus\n"},
      {{"generate", "x", "--output"}, "flag needs an argument: -output\n"},
      {{"validate", "x", "--jsno"}, "flag provided but not defined: -jsno\nDid you mean --json?\n"},
      {{"list", "-x"}, "flag provided but not defined: -x\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = program.Run(c.args);
    EXPECT_EQ(result.status, 1) << c.lines;
    // The first argument picks the help page, so each row has to start with a command that has a
    // fixture.
    const std::string help = Fixture("help_" + c.args[0] + ".txt");
    EXPECT_EQ(result.out, "Incorrect Usage: " + c.lines + "\n" + help);
    EXPECT_EQ(result.err, "");
  }
}

// The option after the unknown word brings no message of its own: the command name decides first.
TEST_F(ProgramTest, UnknownCommandGoesToStandardErrorWithStatusThree) {
  const ProgramResult result = program.Run({"frobnicate", "--android"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "No help topic for 'frobnicate'\n");
}

// The whole output is compared, so the message has to end at the closing quote, without a line
// break.
TEST_F(ProgramTest, UnreadableSessionLocationIsAConfigurationError) {
  program.env().Set("CF_HOME", program.dir().Join("missing"));
  const ProgramResult result = program.Run({"validate", "petstore.yaml"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Configuration error: Error locating CF_HOME folder '" +
                            program.dir().Join("missing") + "'");
}

TEST_F(ProgramTest, BrokenSessionFileIsAConfigurationErrorAndIsLeftAlone) {
  const std::string session = program.dir().Join("cf/.cf/config.json");
  WriteFile(session, "{\"ConfigVersion\": ");
  program.env().Set("CF_HOME", program.dir().Join("cf"));
  const ProgramResult result = program.Run({"validate", "petstore.yaml"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("Configuration error: ")) << result.out;
  // The cause of the error is left open, but it has to fit on one line with no line break at its
  // end.
  EXPECT_EQ(result.out.find('\n'), std::string::npos);
  EXPECT_EQ(ReadFile(session), "{\"ConfigVersion\": ");
}

// Unlike a broken session file, a broken host file does not stop the run. Its locale is ignored
// even though the pair stands complete before the break, and the help has its default headings.
// The file must keep its bytes.
TEST_F(ProgramTest, BrokenHostFileOnlyCostsTheConfiguredLocale) {
  program.WriteHostConfig("{\"Locale\": \"pt_BR\", ");
  const ProgramResult result = program.Run({"validate", "help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Fixture("help_validate.txt"));
  EXPECT_EQ(ReadFile(std::filesystem::path(program.Home()) / ".cirrova/config.json"),
            "{\"Locale\": \"pt_BR\", ");
}

TEST_F(ProgramTest, StartUpCreatesTheTmpDirectoryAndTheHostFile) {
  program.Run({"SendMetadata"});
  EXPECT_TRUE(
      std::filesystem::is_directory(std::filesystem::path(program.Home()) / ".cirrova/tmp"));
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(program.Home()) / ".cirrova/config.json"));
}

// Standard output on a full disk (or, with EPIPE, a pipe whose reader has
// gone): with `at_flush` writes are taken in and the flush fails, as with a
// buffered stream; otherwise the writes fail themselves.
class FailingOutput : public std::streambuf {
 public:
  FailingOutput(int error, bool at_flush) : error_(error), at_flush_(at_flush) {}

 protected:
  // There is no put area, so single characters land here. not_eof gives a success value even if ch
  // is end-of-file. On failure errno carries the cause, because eof tells the stream only that the
  // write failed.
  int_type overflow(int_type ch) override {
    if (at_flush_) return traits_type::not_eof(ch);
    errno = error_;
    return traits_type::eof();
  }
  // Returning less than count makes the stream set badbit.
  std::streamsize xsputn(const char*, std::streamsize count) override {
    if (at_flush_) return count;
    errno = error_;
    return 0;
  }
  // When the writes are the ones to fail, the flush reports success, so a program that looked only
  // at the flush's own result would miss the failure.
  int sync() override {
    if (!at_flush_) return 0;
    errno = error_;
    return -1;
  }

 private:
  int error_;
  bool at_flush_;
};

TEST_F(ProgramTest, FailedWritesToStandardOutputEndWithStatusOneAndSayWhy) {
  const std::string full = "Error writing to standard output: no space left on device\n";
  // ENOSPC turns an otherwise successful run into status 1 with a message, while EPIPE ends
  // quietly with 0. A run that writes nothing to standard output keeps its own status, as the last
  // row shows with 3.
  const struct {
    std::vector<std::string> args;
    int error;
    bool at_flush;
    int status;
    std::string err;
  } cases[] = {
      {{"SendMetadata"}, ENOSPC, false, 1, full},
      {{"SendMetadata"}, ENOSPC, true, 1, full},
      {{"generate", "help"}, ENOSPC, false, 1, full},
      {{"list"}, ENOSPC, true, 1, full},        // not logged in: FAILED was not shown either
      {{"SendMetadata"}, EPIPE, false, 0, ""},  // the reader has gone: nothing to say
      {{"generate", "help"}, EPIPE, true, 0, ""},
      {{"frobnicate"}, ENOSPC, false, 3, "No help topic for 'frobnicate'\n"},  // nothing written
  };
  for (const auto& c : cases) {
    FailingOutput buffer(c.error, c.at_flush);
    std::ostream out(&buffer);
    std::istringstream in;
    std::ostringstream err;
    host::plugin::ProcessIo io{in, out, err};
    // RunProgram is called directly so that the failing stream itself is standard output; the
    // harness lends only its environment.
    const int status = plugin::RunProgram(c.args, program.env(), io);
    EXPECT_EQ(status, c.status) << c.args[0] << " " << c.error << " " << c.at_flush;
    EXPECT_EQ(err.str(), c.err) << c.args[0] << " " << c.error << " " << c.at_flush;
  }
}

}  // namespace
}  // namespace oxtel::testing
