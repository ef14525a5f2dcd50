// The terminal UI through which a command talks to its user: messages, the
// OK and FAILED banners and tables, all on standard output.
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/cirrova/terminal/color.h"
#include "host/cirrova/terminal/prompt.h"
#include "host/cirrova/terminal/table.h"

namespace oxtel::host::terminal {

// Texts arrive finished: callers format and translate them first, so a "%"
// is an ordinary character here. Used from the command's thread only; a
// console spinner on another thread may write to the same stream, and no
// lock is taken for it. Write errors are ignored here (the program reports
// them when it ends). The questions read their answers from the input stream
// the UI was built with (see Prompt).
class UI {
 public:
  virtual ~UI() = default;

  // The questions below ignore refused answers and the end of the input:
  // they then return the value given as their default. A question with
  // hidden input can end the program (see Prompt::Resolve).

  // `message` answered with one line of text; "" when nothing was given.
  virtual std::string Ask(std::string_view message) = 0;
  // As Ask, with the answer hidden: no echo on a terminal, not written back
  // from a pipe.
  virtual std::string AskForPassword(std::string_view message) = 0;
  // `message` answered with y, yes, n or no (any letter case); no otherwise.
  virtual bool Confirm(std::string_view message) = 0;
  // As Confirm, but `defaultValue` when the answer is empty or refused.
  virtual bool ConfirmWithDefault(bool defaultValue, std::string_view message) = 0;
  // `message` with `choices` numbered from 1, asked until a valid number or
  // an empty answer is given; the index of the first choice equal to the
  // selected one, or -1 (empty answer, end of input, no such choice).
  virtual int SelectOne(std::vector<std::string> choices, std::string_view message) = 0;
  // A question for the caller to resolve into a variable of its own; absent
  // options mean all flags off and no check.
  virtual terminal::Prompt Prompt(std::string message, std::optional<PromptOptions> options) = 0;
  // As Prompt, choosing among `choices`.
  virtual terminal::Prompt ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                         std::optional<PromptOptions> options) = 0;

  // `message` and "\n".
  virtual void Say(std::string_view message) = 0;
  // "OK" in SuccessColor and "\n".
  virtual void Ok() = 0;
  // "FAILED" in FailureColor, "\n", `message`, "\n", "\n"; then traces
  // "FAILED" and `message` + "\n" to trace::Logger. Does not end anything:
  // the caller decides what happens next.
  virtual void Failed(std::string_view message) = 0;
  // `message` in WarningColor and "\n".
  virtual void Warn(std::string_view message) = 0;
  // A new, empty table printing to Writer(); it must not outlive the UI's
  // output stream.
  virtual std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) = 0;
  // The output stream everything above writes to.
  virtual std::ostream& Writer() = 0;
};

// The UI on a pair of streams. Each operation writes its text in one piece
// and flushes, so output interleaves with other writers to the console the
// way an unbuffered stream would.
class terminalUI : public UI {
 public:
  // Both streams must outlive the UI and everything it creates. `in_fd` is
  // the descriptor behind `in` (-1 when there is none); answers are read as
  // from a terminal only when it is one.
  terminalUI(std::istream& in, std::ostream& out, int in_fd = -1);

  std::string Ask(std::string_view message) override;
  std::string AskForPassword(std::string_view message) override;
  bool Confirm(std::string_view message) override;
  bool ConfirmWithDefault(bool defaultValue, std::string_view message) override;
  int SelectOne(std::vector<std::string> choices, std::string_view message) override;
  terminal::Prompt Prompt(std::string message, std::optional<PromptOptions> options) override;
  terminal::Prompt ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                 std::optional<PromptOptions> options) override;

  void Say(std::string_view message) override;
  void Ok() override;
  void Failed(std::string_view message) override;
  void Warn(std::string_view message) override;
  std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) override;
  std::ostream& Writer() override;

 private:
  void write(const std::string& text);

  terminal::Prompt newPrompt(std::string_view message, std::vector<std::string> choices,
                             PromptOptions options);

  std::istream& in_;
  std::ostream& out_;
  int in_fd_;
};

// The UI of one command run on the process's standard input and output
// (passed in by the caller, and outliving the UI); `in_fd` is standard
// input's descriptor, or -1 when `in` is not one. On this platform the
// console interprets ANSI sequences itself, so `out` is used unchanged.
std::unique_ptr<UI> NewStdUI(std::istream& in, std::ostream& out, int in_fd = -1);

}  // namespace oxtel::host::terminal
