/*
 * Checks what EndWith prints for each kind of failure, the exit status that follows, and whether
 * the spinner is left running. Report turns the exceptions EndWith leaves by into a status, while
 * the UI and the app write to one shared stream, so the order of their output is checked too.
 */
#include "plugin/commands/failure.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/cirrova/terminal/spinner.h"
#include "host/cirrova/terminal/ui.h"
#include "host/plugin/process.h"
#include "support/english_messages.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {
namespace {

class FailureTest : public testing::EnglishMessagesTest {
 protected:
  void SetUp() override {
    EnglishMessagesTest::SetUp();
    app.Name = "tool";
    app.Writer = &out;
    // A short template keeps the expected help down to "HELP generate".
    app.CommandHelpTemplate = "HELP {{.Name}}\n";
    app.Commands = {{.Name = "generate"}};
    spinner.Start();
  }

  // Reports `failure` and gives the exit status the run would end with.
  int Report(const Failure& failure) {
    util::cli::Context invocation(app, app.Commands[0], {}, {});
    try {
      EndWith(failure, invocation, *ui, spinner);
    } catch (const host::plugin::ProcessExit& exit) {
      return exit.status;
    } catch (const host::plugin::FatalCondition& condition) {
      // The usage failure has printed everything: the condition says nothing.
      EXPECT_EQ(condition.value, "");
      return 1;
    }
    ADD_FAILURE() << "EndWith returned";
    // Matches no expected status, so the comparison in the test fails as well.
    return -1;
  }

  std::istringstream in;
  std::ostringstream out;
  // Built from `in` and `out`, which must therefore be declared before it.
  std::unique_ptr<host::terminal::UI> ui = host::terminal::NewStdUI(in, out);
  util::cli::App app;
  host::terminal::Spinner spinner{-1, false};
};

TEST_F(FailureTest, EachKindIsPrintedItsOwnWayAndEndsWithStatusOne) {
  struct Case {
    std::unexpected<Failure> failure;
    std::string printed;
    bool spinnerRunsOn;
  } cases[] = {
      {Failed("No such app"), "FAILED\nNo such app\n\n", true},
      {FailedStoppingSpinner("The job failed"), "FAILED\nThe job failed\n\n", false},
      {UsageFailure("No platform flag provided"),
       "FAILED\nIncorrect Usage.\n\nNo platform flag provided\nHELP generate\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    out.str("");
    // The second case stops the spinner; without a new start the third would find it stopped and
    // fail.
    spinner.Start();
    EXPECT_EQ(Report(c.failure.error()), 1);
    EXPECT_EQ(out.str(), c.printed);
    EXPECT_EQ(spinner.Running(), c.spinnerRunsOn);
  }
}

}  // namespace
}  // namespace oxtel::plugin::commands
