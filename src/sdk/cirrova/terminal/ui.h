// The terminal UI through which a command talks to its user: messages, the
// OK and FAILED banners and tables, all on standard output.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/cirrova/terminal/color.h"
#include "sdk/cirrova/terminal/table.h"

namespace oxtel::sdk::terminal {

// Texts arrive finished: callers format and translate them first, so a "%"
// is an ordinary character here. Used from the command's thread only; a
// console spinner on another thread may write to the same stream, and no
// lock is taken for it. Write errors are ignored. The interactive questions
// (asking, confirming, choosing) will join this interface; they read from
// the input stream the UI was built with.
class UI {
 public:
  virtual ~UI() = default;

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
  // Both streams must outlive the UI and everything it creates.
  terminalUI(std::istream& in, std::ostream& out);

  void Say(std::string_view message) override;
  void Ok() override;
  void Failed(std::string_view message) override;
  void Warn(std::string_view message) override;
  std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) override;
  std::ostream& Writer() override;

 private:
  void write(const std::string& text);

  std::istream& in_;
  std::ostream& out_;
};

// The UI of one command run on the process's standard input and output
// (passed in by the caller, and outliving the UI). On this platform the
// console interprets ANSI sequences itself, so `out` is used unchanged.
std::unique_ptr<UI> NewStdUI(std::istream& in, std::ostream& out);

}  // namespace oxtel::sdk::terminal
