#include "host/cirrova/terminal/ui.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/cirrova/trace/trace.h"

namespace oxtel::host::terminal {
namespace {

util::Environment colorEnv(const std::string& value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

class UITest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitColorSupport(colorEnv("false"));
    savedLogger_ = trace::Logger;
  }
  void TearDown() override {
    InitColorSupport(colorEnv("false"));
    trace::Logger = savedLogger_;
  }

  std::istringstream in;
  std::ostringstream out;
  terminalUI ui{in, out};

 private:
  std::shared_ptr<trace::Printer> savedLogger_;
};

TEST_F(UITest, MessagesAreWrittenVerbatimWithOneLineBreak) {
  ui.Say("100% done %s %d");
  ui.Say("");
  ui.Say("two\nlines");
  ui.Ok();
  ui.Warn("careful");
  EXPECT_EQ(out.str(), "100% done %s %d\n\ntwo\nlines\nOK\ncareful\n");
}

TEST_F(UITest, FailedWritesBannerMessageAndEmptyLine) {
  ui.Failed("Boom");
  EXPECT_EQ(out.str(), "FAILED\nBoom\n\n");
}

TEST_F(UITest, BannersAreColoredWhenColorsAreOn) {
  InitColorSupport(colorEnv("true"));
  ui.Ok();
  ui.Failed("Boom");
  ui.Warn("w");
  EXPECT_EQ(out.str(),
            "\x1b[1;32mOK\x1b[0m\n"
            "\x1b[1;31mFAILED\x1b[0m\nBoom\n\n"
            "\x1b[1;35mw\x1b[0m\n");
}

TEST_F(UITest, FailedIsTracedAsTwoLines) {
  std::ostringstream err;
  trace::Logger = trace::NewLogger("true", err);
  ui.Failed("Boom");
  ui.Failed("with newline\n");
  EXPECT_EQ(err.str(), "FAILED\nBoom\nFAILED\nwith newline\n\n");
  EXPECT_EQ(out.str(), "FAILED\nBoom\n\nFAILED\nwith newline\n\n\n");
}

// The message may carry what a peer sent (a next page's URL, say): the trace
// hides its secrets as it hides those of the exchanges.
TEST_F(UITest, FailedIsTracedWithSecretsHidden) {
  std::ostringstream err;
  trace::Logger = trace::NewLogger("true", err);
  const std::string message =
      "The Cloud Foundry API gave a next page outside of its own API: "
      "https://user:pw-41@evil.example/v2/apps?access_token=next-token-42";
  ui.Failed(message);
  EXPECT_EQ(err.str(),
            "FAILED\nThe Cloud Foundry API gave a next page outside of its own API: "
            "https://evil.example/v2/apps?access_token=[PRIVATE DATA HIDDEN]\n");
  EXPECT_EQ(out.str(), "FAILED\n" + message + "\n\n");
}

TEST_F(UITest, TablesPrintToTheWriter) {
  EXPECT_EQ(&ui.Writer(), &out);
  auto table = ui.Table({"NAME", "STATE"});
  table->Add({"a", "running"});
  table->Print();
  EXPECT_EQ(out.str(), "NAME   STATE   \na      running   \n");
}

TEST_F(UITest, StdUIWritesToTheGivenStream) {
  const std::unique_ptr<UI> std_ui = NewStdUI(in, out);
  std_ui->Say("hello");
  EXPECT_EQ(&std_ui->Writer(), &out);
  EXPECT_EQ(out.str(), "hello\n");
}

}  // namespace
}  // namespace oxtel::host::terminal
