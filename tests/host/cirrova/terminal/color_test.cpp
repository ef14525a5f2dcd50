#include "host/cirrova/terminal/color.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtel::host::terminal {
namespace {

util::Environment colorEnv(std::optional<std::string> value) {
  util::Environment env;
  if (value) env.Set("CIRROVA_COLOR", *value);
  return env;
}

// The colour state is process-wide: every test leaves it as it found it
// (no terminal, colours off).
class ColorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TerminalSupportsColors = false;
    InitColorSupport(colorEnv("false"));
  }
  void colorsOn() { InitColorSupport(colorEnv("true")); }
};

TEST_F(ColorTest, DecisionFollowsSettingAndTerminal) {
  struct Case {
    std::optional<std::string> setting;
    bool onTerminal;
    bool offTerminal;
  };
  const Case cases[] = {
      {std::nullopt, true, false}, {"", true, false},      {"true", true, true},
      {"false", false, false},     {"TRUE", true, false},  {"False", true, false},
      {"1", true, false},          {" true", true, false},
  };
  for (const Case& c : cases) {
    const std::string label = c.setting ? "\"" + *c.setting + "\"" : "unset";
    EXPECT_EQ(ColorsEnabled(colorEnv(c.setting), true), c.onTerminal) << label << " on a terminal";
    EXPECT_EQ(ColorsEnabled(colorEnv(c.setting), false), c.offTerminal) << label << " redirected";
  }
}

// NO_COLOR and TERM=dumb switch colours off unless CIRROVA_COLOR says
// exactly "true" or "false"; any other CIRROVA_COLOR counts as unset.
TEST_F(ColorTest, NoColorAndDumbTerminalYieldToAnExplicitSetting) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> no_color;
    std::optional<std::string> term;
    bool onTerminal;
    bool offTerminal;
  };
  const Case cases[] = {
      {std::nullopt, "1", std::nullopt, false, false},
      {"", "1", std::nullopt, false, false},
      {std::nullopt, "", std::nullopt, true, false},
      {std::nullopt, "0", std::nullopt, false, false},
      {std::nullopt, std::nullopt, "dumb", false, false},
      {"", std::nullopt, "dumb", false, false},
      {std::nullopt, std::nullopt, "xterm", true, false},
      {std::nullopt, std::nullopt, "DUMB", true, false},
      {std::nullopt, std::nullopt, "", true, false},
      {"TRUE", "1", std::nullopt, false, false},
      {"true", "1", "dumb", true, true},
      {"true", std::nullopt, "dumb", true, true},
      {"false", std::nullopt, "xterm", false, false},
  };
  for (const Case& c : cases) {
    util::Environment env = colorEnv(c.setting);
    if (c.no_color) env.Set("NO_COLOR", *c.no_color);
    if (c.term) env.Set("TERM", *c.term);
    const std::string label = "CIRROVA_COLOR=" + c.setting.value_or("(unset)") +
                              " NO_COLOR=" + c.no_color.value_or("(unset)") +
                              " TERM=" + c.term.value_or("(unset)");
    EXPECT_EQ(ColorsEnabled(env, true), c.onTerminal) << label << " on a terminal";
    EXPECT_EQ(ColorsEnabled(env, false), c.offTerminal) << label << " redirected";
  }
}

// The conventions of other command-line programs, in their order: a force
// variable colours pipes too and beats the switches that turn colours off;
// CIRROVA_COLOR, the user's word to this host, beats them all.
TEST_F(ColorTest, ForceAndOffConventionsTakeTheirPlaceInTheOrder) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Vars vars;
    bool onTerminal;
    bool offTerminal;
  };
  const Case cases[] = {
      {{{"CLICOLOR", "0"}}, false, false},
      {{{"CLICOLOR", "1"}}, true, false},
      {{{"CLICOLOR", ""}}, true, false},
      {{{"CLICOLOR", "00"}}, true, false},
      {{{"CLICOLOR_FORCE", "1"}}, true, true},
      {{{"CLICOLOR_FORCE", "yes"}}, true, true},
      {{{"CLICOLOR_FORCE", "0"}}, true, false},
      {{{"CLICOLOR_FORCE", ""}}, true, false},
      {{{"FORCE_COLOR", "1"}}, true, true},
      {{{"FORCE_COLOR", "0"}}, true, true},
      {{{"FORCE_COLOR", ""}}, true, false},
      {{{"FORCE_COLOR", "1"}, {"NO_COLOR", "1"}}, true, true},
      {{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, true, true},
      {{{"FORCE_COLOR", "1"}, {"TERM", "dumb"}}, true, true},
      {{{"CLICOLOR_FORCE", "0"}, {"NO_COLOR", "1"}}, false, false},
      {{{"CIRROVA_COLOR", "false"}, {"FORCE_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, false, false},
      {{{"CIRROVA_COLOR", "TRUE"}, {"FORCE_COLOR", "1"}}, true, true},
      {{{"CIRROVA_COLOR", "true"}, {"CLICOLOR", "0"}}, true, true},
      {{{"CIRROVA_COLOR", "yes"}, {"CLICOLOR", "0"}}, false, false},
  };
  for (const Case& c : cases) {
    util::Environment env;
    std::string label;
    for (const auto& [name, value] : c.vars) {
      env.Set(name, value);
      label += name + "=\"" + value + "\" ";
    }
    EXPECT_EQ(ColorsEnabled(env, true), c.onTerminal) << label << "on a terminal";
    EXPECT_EQ(ColorsEnabled(env, false), c.offTerminal) << label << "redirected";
  }
}

TEST_F(ColorTest, EnabledColorsWriteExactEscapeBytes) {
  colorsOn();
  EXPECT_EQ(Colorize("x", 37), "\x1b[0;37mx\x1b[0m");
  EXPECT_EQ(ColorizeBold("my-app", 34), "\x1b[1;34mmy-app\x1b[0m");
  EXPECT_EQ(Colorize("", 31), "\x1b[0;31m\x1b[0m");

  const std::pair<std::string (*)(std::string_view), const char*> named[] = {
      {HeaderColor, "\x1b[1;38mt\x1b[0m"},  {CommandColor, "\x1b[1;33mt\x1b[0m"},
      {FailureColor, "\x1b[1;31mt\x1b[0m"}, {SuccessColor, "\x1b[1;32mt\x1b[0m"},
      {PromptColor, "\x1b[1;36mt\x1b[0m"},  {TableContentHeaderColor, "\x1b[1;36mt\x1b[0m"},
      {WarningColor, "\x1b[1;35mt\x1b[0m"},
  };
  for (const auto& [color, expected] : named) EXPECT_EQ(color("t"), expected);
}

TEST_F(ColorTest, DisabledColorsReturnTheMessageAndInitCanSwitchBack) {
  colorsOn();
  ASSERT_NE(FailureColor("FAILED"), "FAILED");
  // A later run in the same process decides afresh.
  InitColorSupport(colorEnv(std::nullopt));
  EXPECT_EQ(FailureColor("FAILED"), "FAILED");
  EXPECT_EQ(Colorize("50% done", 32), "50% done");
  EXPECT_EQ(ColorizeBold("", 34), "");
}

TEST_F(ColorTest, DecolorizeRemovesWhatColoringAdds) {
  colorsOn();
  EXPECT_EQ(Decolorize(SuccessColor("OK")), "OK");
  EXPECT_EQ(Decolorize("a" + ColorizeBold("b", 34) + "c" + Colorize("d\x1b", 7)), "abcd\x1b");
  EXPECT_EQ(Decolorize("\x1b[m\x1b[K\x1b[2K\x1b[1|x\x1b[01;02m"), "x");
  // Not of the pattern: three digits, missing bracket, other final letter.
  EXPECT_EQ(Decolorize("\x1b[123m\x1b(0m\x1b[1J"), "\x1b[123m\x1b(0m\x1b[1J");
  EXPECT_EQ(Decolorize("caf\xc3\xa9 \xff\x1b[0;31m!"), "caf\xc3\xa9 \xff!");
}

}  // namespace
}  // namespace oxtel::host::terminal
