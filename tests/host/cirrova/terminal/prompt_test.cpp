/*
 * Checks how a prompt asks, reads, refuses, converts and stores an answer, using in-memory streams
 * in place of a console. PromptTest feeds a string as input and compares both the returned status
 * and the exact transcript, so a change to a single space or line break in the prompt's output
 * shows up here. Hidden input from a terminal is played by a scripted object on a made-up
 * descriptor number. UIQuestionTest then asks through the UI, whose methods turn the same outcomes
 * into plain return values. The streams belong to the fixture and keep their contents between
 * questions, so a test that asks more than once clears the output before comparing it again.
 */
#include "host/cirrova/terminal/prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <streambuf>
#include <thread>

#include "host/cirrova/terminal/ui.h"
#include "host/plugin/plugin.h"
#include "support/temp_dir.h"
#include "util/os/terminal.h"
#include "util/process_exit.h"

namespace oxtel::host::terminal {
namespace {

util::Environment colorEnv(const std::string& value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

// Answers come from a pipe-like stream with no descriptor behind it.
class PromptTest : public ::testing::Test {
 protected:
  // Colour support is process-wide, and the transcripts are compared byte by byte, so escape
  // sequences must be off before each test. One test switches them on, which is why TearDown
  // switches them off again.
  void SetUp() override { InitColorSupport(colorEnv("false")); }
  void TearDown() override { InitColorSupport(colorEnv("false")); }

  // Builds a prompt over the fixture's streams, with -1 as the descriptor so that the answer is
  // read from the stream. The output is not cleared here: texts of successive questions add up
  // until the test calls out.str("").
  Prompt Ask(const std::string& input, PromptOptions options = {},
             std::vector<std::string> choices = {}) {
    in.str(input);
    // Replacing the text does not reset the stream's state. Without this, an earlier read that hit
    // the end of input would make the next question fail at once.
    in.clear();
    return Prompt("Q", std::move(choices), std::move(options), in, -1, out);
  }

  std::istringstream in;
  std::ostringstream out;
};

// ---------------------------------------------------------------------------
// Conversion by destination kind: every row runs into a variable of the
// initial value's type and, again, into a holder of that value.

struct ConversionCase {
  // The alternative held here selects the kind of destination, and the value is what a refused
  // answer must leave in place.
  PromptValue initial;
  std::string answer;
  PromptValue expected;    // the destination afterwards
  std::string_view error;  // empty for success
};

// Names the row by the answer and the alternative's position in the variant, since the same answer
// can be tried on several kinds.
std::string Describe(const ConversionCase& c) {
  return "answer \"" + c.answer + "\" into variant index " + std::to_string(c.initial.index());
}

// The explicit types in the braces choose the variant alternative. Refused rows expect the initial
// value again: "128" into an int8 of 3 leaves 3. Well-formed digits that do not fit are out of
// range, however long, while "1.5", "0x10" or a doubled sign are not numbers at all. For unsigned
// kinds "-1" is out of range but "-0" is accepted as 0. In the floating rows, 1e39 exceeds a
// float's maximum of about 3.4e38 and 1e400 a double's of about 1.8e308.
const ConversionCase kConversions[] = {
    // yes/no
    {false, "y", true, ""},
    {false, "YES", true, ""},
    {true, "No", false, ""},
    {true, "n", false, ""},
    {true, "maybe", true, ErrInputNotBool},
    {true, "1", true, ErrInputNotBool},
    // signed integers: bounds of each width, signs, refusals
    {std::int8_t{0}, "127", std::int8_t{127}, ""},
    {std::int8_t{0}, "-128", std::int8_t{-128}, ""},
    {std::int8_t{3}, "128", std::int8_t{3}, ErrInputOutOfRange},
    {std::int8_t{3}, "-129", std::int8_t{3}, ErrInputOutOfRange},
    {std::int8_t{0}, "+5", std::int8_t{5}, ""},
    {std::int16_t{0}, "-32768", std::int16_t{-32768}, ""},
    {std::int16_t{0}, "32768", std::int16_t{0}, ErrInputOutOfRange},
    {std::int32_t{0}, "2147483647", std::int32_t{2147483647}, ""},
    {std::int32_t{0}, "2147483648", std::int32_t{0}, ErrInputOutOfRange},
    {std::int32_t{7}, "1.5", std::int32_t{7}, ErrInputNotNumber},
    {std::int32_t{7}, "x", std::int32_t{7}, ErrInputNotNumber},
    {std::int32_t{7}, "+-1", std::int32_t{7}, ErrInputNotNumber},
    {std::int32_t{7}, "-", std::int32_t{7}, ErrInputNotNumber},
    {std::int32_t{7}, "0x10", std::int32_t{7}, ErrInputNotNumber},
    {std::int64_t{0}, "-9223372036854775808", std::numeric_limits<std::int64_t>::min(), ""},
    {std::int64_t{0}, "9223372036854775807", std::numeric_limits<std::int64_t>::max(), ""},
    {std::int64_t{0}, "9223372036854775808", std::int64_t{0}, ErrInputOutOfRange},
    {std::int64_t{0}, "-99999999999999999999", std::int64_t{0}, ErrInputOutOfRange},
    // unsigned integers
    {std::uint8_t{0}, "255", std::uint8_t{255}, ""},
    {std::uint8_t{0}, "256", std::uint8_t{0}, ErrInputOutOfRange},
    {std::uint8_t{9}, "-1", std::uint8_t{9}, ErrInputOutOfRange},
    {std::uint8_t{9}, "-0", std::uint8_t{0}, ""},
    {std::uint16_t{0}, "65536", std::uint16_t{0}, ErrInputOutOfRange},
    {std::uint32_t{0}, "4294967295", std::uint32_t{4294967295U}, ""},
    {std::uint32_t{0}, "4294967296", std::uint32_t{0}, ErrInputOutOfRange},
    {std::uint64_t{0}, "18446744073709551615", std::numeric_limits<std::uint64_t>::max(), ""},
    {std::uint64_t{0}, "18446744073709551616", std::uint64_t{0}, ErrInputOutOfRange},
    {std::uint64_t{0}, "ten", std::uint64_t{0}, ErrInputNotNumber},
    // floating point
    {0.0F, "1.5", 1.5F, ""},
    {0.0F, "-3e38", -3e38F, ""},
    {0.0F, "1e39", 0.0F, ErrInputOutOfRange},
    {0.0F, "abc", 0.0F, ErrInputNotFloatNumber},
    {0.0, "-2.25e3", -2250.0, ""},
    {0.0, "+.5", 0.5, ""},
    {0.0, "1e400", 0.0, ErrInputOutOfRange},
    {0.0, "1,5", 0.0, ErrInputNotFloatNumber},
    {0.0, "++1", 0.0, ErrInputNotFloatNumber},
    // text, kept as typed apart from surrounding white space
    {std::string("old"), "  two words\t", std::string("two words"), ""},
    {std::string("old"), "50%", std::string("50%"), ""},
};

// The visitor is instantiated for each alternative, so Resolve gets a pointer to a plain bool,
// integer, floating point or string variable and not to the variant.
TEST_F(PromptTest, AnswersAreConvertedToTheVariablesKind) {
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(Describe(c));
    PromptValue after = std::visit(
        [&](auto initial) {
          auto variable = initial;
          // NoLoop is what makes the refusal visible. Without it the prompt would ask again, find
          // the input used up and return ErrInputEnded in place of the conversion error.
          const util::Status status = Ask(c.answer + "\n", {.NoLoop = true}).Resolve(&variable);
          EXPECT_EQ(status ? "" : status.error().message, c.error);
          return PromptValue(variable);
        },
        c.initial);
    EXPECT_EQ(after, c.expected);
  }
}

TEST_F(PromptTest, AHolderIsFilledWithAValueOfTheKindItHolds) {
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(Describe(c));
    PromptValue holder = c.initial;
    const util::Status status = Ask(c.answer + "\n", {.NoLoop = true}).Resolve(&holder);
    EXPECT_EQ(status ? "" : status.error().message, c.error);
    // Variants are equal only if both the alternative and the value match, so a holder that
    // changed from int8 to int32 would fail here even with the right number in it.
    EXPECT_EQ(holder, c.expected);
  }
}

// ---------------------------------------------------------------------------
// Question texts and the transcript of piped answers.

TEST_F(PromptTest, QuestionShowsTheDefaultUnlessHiddenOrRequired) {
  struct Case {
    PromptValue initial;
    PromptOptions options;
    std::string question;
  };
  // For yes/no the default is the capital letter, and a required question shows both in lower
  // case. 0.1F must appear as 0.1, not with the extra digits it gains when widened to double.
  const Case cases[] = {
      {false, {}, "Q [y/N]> "},
      {true, {}, "Q [Y/n]> "},
      {true, {.Required = true}, "Q [y/n]> "},
      {true, {.HideDefault = true}, "Q> "},
      {std::int32_t{42}, {}, "Q (42)> "},
      {std::int8_t{-5}, {}, "Q (-5)> "},
      {std::uint8_t{200}, {}, "Q (200)> "},
      {1.5, {}, "Q (1.5)> "},
      {0.1F, {}, "Q (0.1)> "},
      {std::string(), {}, "Q ()> "},
      {std::string("eu-de"), {}, "Q (eu-de)> "},
      {std::int32_t{42}, {.Required = true}, "Q> "},
      {std::int32_t{42}, {.HideDefault = true}, "Q> "},
  };
  for (const Case& c : cases) {
    PromptValue holder = c.initial;
    out.str("");
    (void)Ask("\n", c.options).Resolve(&holder);
    // Only the question and the line break after the empty answer are compared. The required rows
    // go on to print "Enter a value.", ask again and fail at the end of input, which is also why
    // the status is ignored above.
    EXPECT_EQ(out.str().substr(0, c.question.size() + 1), c.question + "\n") << c.question;
  }
}

// No terminal echoes a piped answer, so the prompt writes it itself, already trimmed. For a hidden
// answer it writes just the line break, which keeps later output off the question's line.
TEST_F(PromptTest, PipedAnswersAreWrittenBackButHiddenOnesAreNot) {
  std::string name;
  ASSERT_TRUE(Ask("  alice \n").Resolve(&name));
  EXPECT_EQ(out.str(), "Q ()> alice\n");

  out.str("");
  std::string secret;
  ASSERT_TRUE(Ask("s3cret\n", {.HideInput = true, .HideDefault = true}).Resolve(&secret));
  EXPECT_EQ(secret, "s3cret");
  EXPECT_EQ(out.str(), "Q> \n");
}

// The refused "x" brings both coloured parts into one transcript: the marker in bold cyan and the
// message in bold red. The space after the marker, the typed answer and the line breaks stay
// outside the escape sequences.
TEST_F(PromptTest, PromptMarkerIsColoredWhenColorsAreOn) {
  InitColorSupport(colorEnv("true"));
  std::int32_t number = 0;
  ASSERT_TRUE(Ask("x\n4\n", {.HideDefault = true}).Resolve(&number));
  EXPECT_EQ(number, 4);
  EXPECT_EQ(out.str(),
            "Q\x1b[1;36m>\x1b[0m x\n"
            "\x1b[1;31mInvalid input: input is not a number\x1b[0m\n"
            "Q\x1b[1;36m>\x1b[0m 4\n");
}

// ---------------------------------------------------------------------------
// Empty answers, the loop and NoLoop.

TEST_F(PromptTest, EmptyAnswerKeepsTheDefaultUnlessRequired) {
  std::int32_t number = 8;
  // White space is trimmed first, so this counts as an empty answer, and keeping the default is a
  // success.
  EXPECT_TRUE(Ask("   \n").Resolve(&number));
  EXPECT_EQ(number, 8);

  const util::Status status = Ask("\n", {.Required = true, .NoLoop = true}).Resolve(&number);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, ErrInputEmpty);
  EXPECT_EQ(number, 8);
}

// Five lines are consumed in turn. The two empty ones get "Enter a value.", "x" is not a number,
// 40000 is above the int16 maximum of 32767, and 12 is accepted. Because an answer is required,
// the question shows no default.
TEST_F(PromptTest, RefusedAnswersAreReportedAndAskedAgain) {
  std::int16_t number = 0;
  ASSERT_TRUE(Ask("\nx\n40000\n\n12\n", {.Required = true}).Resolve(&number));
  EXPECT_EQ(number, 12);
  EXPECT_EQ(out.str(),
            "Q> \n"
            "Enter a value.\n"
            "Q> x\n"
            "Invalid input: input is not a number\n"
            "Q> 40000\n"
            "Invalid input: input is out of range\n"
            "Q> \n"
            "Enter a value.\n"
            "Q> 12\n");
}

// The 5 on the second line would be a valid answer, so an unchanged 1 proves that it was not used.
// The refusal is returned to the caller and not printed.
TEST_F(PromptTest, NoLoopReturnsTheFirstRefusalWithoutAskingAgain) {
  std::int32_t number = 1;
  const util::Status status = Ask("x\n5\n", {.NoLoop = true}).Resolve(&number);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, ErrInputNotNumber);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(out.str(), "Q (1)> x\n");
}

TEST_F(PromptTest, ValidateFuncRefusesAnswersBeforeConversion) {
  std::vector<std::string> checked;
  PromptOptions options{.Required = true,
                        .ValidateFunc = [&](std::string_view input) -> util::Status {
                          checked.emplace_back(input);
                          if (input == "root") return util::Fail("reserved name");
                          return {};
                        }};
  std::string user;
  ASSERT_TRUE(Ask("\nroot\nbob\n", options).Resolve(&user));
  EXPECT_EQ(user, "bob");
  // The first, empty line is missing from the list: a required question refuses it before the
  // validator is called.
  EXPECT_EQ(checked, (std::vector<std::string>{"root", "bob"}));
  EXPECT_NE(out.str().find("Invalid input: reserved name\n"), std::string::npos);

  // Ask takes its options by value, so the same object can be changed and used for another
  // question. The validator's own message comes back as the error, without the "Invalid input: "
  // put before it in the transcript.
  options.NoLoop = true;
  user = "x";
  const util::Status status = Ask("root\n", options).Resolve(&user);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "reserved name");
  EXPECT_EQ(user, "x");
}

// Both empty lines are refused, and the third read finds nothing, which must end the loop with an
// error. The transcript therefore holds three questions but only two reminders.
TEST_F(PromptTest, EndOfInputEndsTheQuestionInsteadOfAskingForever) {
  std::int32_t number = 3;
  util::Status status = Ask("\n\n", {.Required = true}).Resolve(&number);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, ErrInputEnded);
  EXPECT_EQ(out.str(), "Q> \nEnter a value.\nQ> \nEnter a value.\nQ> \n");

  // An ended input differs from an empty line: even where a default is allowed, it is an error and
  // not an acceptance of the default 3.
  status = Ask("").Resolve(&number);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, ErrInputEnded);
  EXPECT_EQ(number, 3);

  std::string selected;
  status = Ask("", {}, {"a", "b"}).Resolve(&selected);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, ErrInputEnded);
}

// Reading up to the end of input counts as ending the question only when no text came before it.
TEST_F(PromptTest, LastLineWithoutLineBreakIsAnAnswer) {
  std::string text;
  ASSERT_TRUE(Ask("last").Resolve(&text));
  EXPECT_EQ(text, "last");
}

TEST_F(PromptTest, NullDestinationIsRefusedBeforeAnythingIsWritten) {
  // The cast gives the null pointer a type, so that Resolve is called for an int32 destination.
  // The answer would be valid, which leaves the destination as the sole cause of the refusal.
  const util::Status status = Ask("1\n").Resolve(static_cast<std::int32_t*>(nullptr));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Q (invalid destination: nil)");
  EXPECT_EQ(out.str(), "");
}

// ---------------------------------------------------------------------------
// Choices.

TEST_F(PromptTest, ChoicesAreNumberedAndTheCurrentOneIsTheDefault) {
  const std::vector<std::string> choices = {"a", "b", "a"};
  struct Case {
    std::string current;
    PromptOptions options;
    std::string ending;
  };
  // The number in parentheses is the position of the variable's present value, counted from 1. "a"
  // stands at 1 and 3 and gives 3, while "z" is not among the choices and leaves the parentheses
  // empty.
  const Case cases[] = {
      {"b", {}, "Enter a number (2)> "},
      {"a", {}, "Enter a number (3)> "},  // the last equal choice
      {"z", {}, "Enter a number ()> "},
      {"b", {.Required = true, .NoLoop = true}, "Enter a number> "},
      {"b", {.HideDefault = true}, "Enter a number> "},
  };
  for (const Case& c : cases) {
    std::string selected = c.current;
    out.str("");
    ASSERT_TRUE(Ask("1\n", c.options, choices).Resolve(&selected));
    EXPECT_EQ(selected, "a");
    EXPECT_EQ(out.str(), "Q\n1. a\n2. b\n3. a\n" + c.ending + "1\n") << c.ending;
  }
}

TEST_F(PromptTest, InvalidSelectionsAreReportedAndAskedAgain) {
  std::string selected;
  // With two choices 3 is too high, and 0 is too low because numbering starts at 1. Each refusal
  // repeats the whole list, not just its last line.
  ASSERT_TRUE(Ask("3\nx\n0\n\n2\n", {.Required = true}, {"a", "b"}).Resolve(&selected));
  EXPECT_EQ(selected, "b");
  const std::string question = "Q\n1. a\n2. b\nEnter a number> ";
  EXPECT_EQ(out.str(), question + "3\nInvalid selection: input is out of range\n" +  //
                           question + "x\nInvalid selection: input is not a number\n" + question +
                           "0\nInvalid selection: input is out of range\n" + question +
                           "\nEnter a number.\n" +  //
                           question + "2\n");
}

TEST_F(PromptTest, ChoicesWithNoLoopReturnTheRefusal) {
  struct Case {
    std::string answer;
    PromptOptions options;
    std::string_view error;
  };
  // "b" is the text of a choice, yet it is refused: a choice is selected by its number. "-1" is
  // read as a number and so is out of range.
  const Case cases[] = {
      {"3", {.NoLoop = true}, ErrInputOutOfRange},
      {"-1", {.NoLoop = true}, ErrInputOutOfRange},
      {"b", {.NoLoop = true}, ErrInputNotNumber},
      {"", {.Required = true, .NoLoop = true}, ErrInputEmpty},
  };
  for (const Case& c : cases) {
    std::string selected = "keep";
    const util::Status status = Ask(c.answer + "\n", c.options, {"a", "b"}).Resolve(&selected);
    ASSERT_FALSE(status) << c.answer;
    EXPECT_EQ(status.error().message, c.error);
    EXPECT_EQ(selected, "keep");
  }
  // An empty answer succeeds and leaves the variable alone, even though "keep" is not one of the
  // choices.
  std::string selected = "keep";
  EXPECT_TRUE(Ask("\n", {}, {"a", "b"}).Resolve(&selected));
  EXPECT_EQ(selected, "keep");
}

TEST_F(PromptTest, ChoicesNeedATextVariable) {
  std::int32_t number = 0;
  util::Status status = Ask("1\n", {}, {"a"}).Resolve(&number);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Q (unsupported destination type: std::int32_t*)");

  // A holder is refused even when it holds a string, unlike in questions without choices.
  PromptValue holder = std::string();
  status = Ask("1\n", {}, {"a"}).Resolve(&holder);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Q (unsupported destination type: PromptValue*)");

  status = Ask("1\n", {}, {"a"}).Resolve(static_cast<std::string*>(nullptr));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Q (invalid destination: nil)");
  // Covers all three attempts: the destination is checked before any part of the question is
  // written.
  EXPECT_EQ(out.str(), "");
}

// ---------------------------------------------------------------------------
// Hidden answers read from a terminal, as the terminal reports them.

constexpr int kTerminalFd = 7;

// Descriptor 7 is a terminal that answers a hidden read with `reply`.
struct ScriptedTerminal : util::os::Terminal {
  bool IsTerminal(int descriptor) override { return descriptor == kTerminalFd; }
  util::os::Status Write(int, std::string_view) override { return {}; }
  util::os::Result<util::os::HiddenLine> ReadHiddenLine(int descriptor) override {
    // Makes sure that the prompt hands on the descriptor it was built with.
    EXPECT_EQ(descriptor, kTerminalFd);
    return reply;
  }
  // Either a line together with the way it ended, or an error. It is not used up, so a repeated
  // read gets the same reply.
  util::os::Result<util::os::HiddenLine> reply;
};

TEST_F(PromptTest, HiddenAnswerFromATerminalEndsAsTheTerminalReports) {
  using util::os::LineEnd;
  struct Case {
    util::os::Result<util::os::HiddenLine> reply;
    std::string_view expected;  // the answer, or with `error` the error
    bool error = false;
  };
  // End of input after some text still gives that text as the answer, while end of input with
  // nothing typed is ErrInputEnded. A failed read is reported with its cause appended.
  const Case cases[] = {
      {util::os::HiddenLine{"s3cret", LineEnd::kLineBreak}, "s3cret"},
      {util::os::HiddenLine{"s3", LineEnd::kEndOfInput}, "s3"},
      {util::os::HiddenLine{"", LineEnd::kEndOfInput}, ErrInputEnded, true},
      {util::os::Fail(util::os::ErrorOfKind(util::os::ErrorKind::kOther)),
       "input could not be read: input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScriptedTerminal terminal;
    terminal.reply = c.reply;
    // Declared after the terminal it refers to, so it is destroyed first, and it has to be alive
    // while Resolve runs.
    util::os::ScopedTerminals scope(terminal);
    out.str("");
    std::string answer = "kept";
    const util::Status status =
        Prompt("Q", {}, {.HideInput = true, .HideDefault = true, .NoLoop = true}, in, kTerminalFd,
               out)
            .Resolve(&answer);
    EXPECT_EQ(status ? std::string_view(answer) : std::string_view(status.error().message),
              c.expected);
    // The comparison above accepts either an answer or an error text, so this one pins down which
    // of the two it was.
    EXPECT_EQ(!status, c.error);
    EXPECT_EQ(out.str(), "Q> \n");
  }
}

// An interrupt leaves Resolve as a ProcessExit exception and not as a failed status, so a caller
// that ignores the status, as here, cannot carry on by mistake. Returning normally is the failure
// case.
TEST_F(PromptTest, InterruptedHiddenAnswerEndsTheProgramWithStatus2) {
  ScriptedTerminal terminal;
  terminal.reply = util::os::HiddenLine{"", util::os::LineEnd::kInterrupted};
  util::os::ScopedTerminals scope(terminal);
  std::string answer;
  Prompt prompt("Q", {}, {.HideInput = true}, in, kTerminalFd, out);
  try {
    (void)prompt.Resolve(&answer);
    ADD_FAILURE() << "the question returned";
  } catch (const util::ProcessExit& exit) {
    EXPECT_EQ(exit.status, 2);
  }
}

// ---------------------------------------------------------------------------
// The questions of the UI.

class UIQuestionTest : public PromptTest {
 protected:
  // Prepares the streams for the next question and, unlike Ask, clears the output too, so a
  // transcript check covers the latest call alone.
  terminalUI& With(const std::string& input) {
    in.str(input);
    in.clear();
    out.str("");
    return ui;
  }
  // Built on the base class's streams, which are constructed before it and destroyed after it.
  terminalUI ui{in, out};
};

TEST_F(UIQuestionTest, ConfirmTakesYesOrNoAndOtherwiseItsDefault) {
  EXPECT_TRUE(With("YES\n").Confirm("Sure?"));
  EXPECT_EQ(out.str(), "Sure?> YES\n");
  // The unclear answer ends the question with the default, which is no for Confirm, and the "y" on
  // the next line is left unread.
  EXPECT_FALSE(With("maybe\ny\n").Confirm("Sure?"));
  EXPECT_EQ(out.str(), "Sure?> maybe\n");  // not asked again
  EXPECT_FALSE(With("\n").Confirm("Sure?"));
  EXPECT_FALSE(With("").Confirm("Sure?"));
  EXPECT_TRUE(With("\n").ConfirmWithDefault(true, "Sure?"));
  EXPECT_TRUE(With("maybe\n").ConfirmWithDefault(true, "Sure?"));
  EXPECT_FALSE(With("n\n").ConfirmWithDefault(true, "Sure?"));
}

// An empty line and an ended input both come back as an empty string, so the caller cannot tell
// them apart.
TEST_F(UIQuestionTest, AskReturnsTheTrimmedAnswerOrNothing) {
  EXPECT_EQ(With(" my app \n").Ask("Name"), "my app");
  EXPECT_EQ(out.str(), "Name> my app\n");
  EXPECT_EQ(With("\n").Ask("Name"), "");
  EXPECT_EQ(With("").Ask("Name"), "");
  EXPECT_EQ(With("s3cret\n").AskForPassword("Password"), "s3cret");
  EXPECT_EQ(out.str(), "Password> \n");
}

// The user types numbers from 1, but the result is an index from 0, so "2" gives 1. An empty
// answer or an ended input gives -1.
TEST_F(UIQuestionTest, SelectOneAsksUntilAValidNumberOrNothing) {
  EXPECT_EQ(With("3\nx\n2\n").SelectOne({"a", "b"}, "Pick"), 1);
  const std::string question = "Pick\n1. a\n2. b\nEnter a number> ";
  EXPECT_EQ(out.str(), question + "3\nInvalid selection: input is out of range\n" + question +
                           "x\nInvalid selection: input is not a number\n" + question + "2\n");
  EXPECT_EQ(With("\n").SelectOne({"a", "b"}, "Pick"), -1);
  EXPECT_EQ(With("").SelectOne({"a", "b"}, "Pick"), -1);
  // The second choice is typed, but index 0 comes back, because equal texts are not told apart.
  // The default number shown by a choices prompt goes the other way and names the last equal one.
  EXPECT_EQ(With("2\n").SelectOne({"a", "a"}, "Pick"), 0);  // the first equal choice
}

TEST_F(UIQuestionTest, PromptsAreBuiltOnTheUIsStreams) {
  double ratio = 0.5;
  // Without options the question shows the variable's value as the default and asks again after a
  // refusal, so "x" is reported and 0.25 is then stored.
  auto prompt = With("x\n0.25\n").Prompt("Ratio", std::nullopt);
  ASSERT_TRUE(prompt.Resolve(&ratio));
  EXPECT_EQ(ratio, 0.25);
  EXPECT_EQ(out.str(),
            "Ratio (0.5)> x\nInvalid input: input is not a floating point number\n"
            "Ratio (0.5)> 0.25\n");

  std::string region = "eu";
  // The variable holds "eu", the second choice, so 2 is offered and the empty answer keeps it.
  auto choices = With("\n").ChoicesPrompt("Region", {"us", "eu"}, PromptOptions{.NoLoop = true});
  ASSERT_TRUE(choices.Resolve(&region));
  EXPECT_EQ(region, "eu");
  EXPECT_EQ(out.str(), "Region\n1. us\n2. eu\nEnter a number (2)> \n");
}

}  // namespace
}  // namespace oxtel::host::terminal
