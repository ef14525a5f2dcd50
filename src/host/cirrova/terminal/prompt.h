// Questions asked on the terminal: a prompt writes its question to an output
// stream, reads the answer from an input stream and stores it, converted,
// into a variable of the caller's. Works on a terminal and on pipes alike.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace oxtel::host::terminal {

// A check of the raw answer before it is converted; an error refuses the
// answer with that message.
using ValidateFunc = std::function<util::Status(std::string_view input)>;

struct PromptOptions {
  // An empty answer is refused instead of keeping the destination's value.
  bool Required = false;
  // The answer is not echoed on a terminal, nor written back from a pipe.
  bool HideInput = false;
  // The question shows neither the current value nor the [Y/n] hint.
  bool HideDefault = false;
  // A refused answer ends Resolve with its error instead of asking again.
  bool NoLoop = false;
  // Optional; runs on every non-empty answer.
  terminal::ValidateFunc ValidateFunc{};
};

// The errors Resolve reports for refused answers, by their fixed texts.
inline constexpr std::string_view ErrInputEmpty = "input is empty";
inline constexpr std::string_view ErrInputNotNumber = "input is not a number";
inline constexpr std::string_view ErrInputNotFloatNumber = "input is not a floating point number";
inline constexpr std::string_view ErrInputNotBool = "input must be 'y', 'n', 'yes' or 'no'";
inline constexpr std::string_view ErrInputOutOfRange = "input is out of range";
// The input stream ended (or failed) before an answer arrived.
inline constexpr std::string_view ErrInputEnded = "no more input";

// A holder of one value of any kind a prompt can fill; the kind it holds
// decides how an answer is converted and shown, and the answer replaces the
// held value with one of the same kind.
using PromptValue =
    std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                 std::uint16_t, std::uint32_t, std::uint64_t, float, double, std::string>;

// Where Resolve stores the answer: a pointer to the caller's variable.
// Variables of other types do not convert, so they are refused when the
// program is compiled; a null pointer is refused by Resolve.
using Destination = std::variant<bool*, std::int8_t*, std::int16_t*, std::int32_t*, std::int64_t*,
                                 std::uint8_t*, std::uint16_t*, std::uint32_t*, std::uint64_t*,
                                 float*, double*, std::string*, PromptValue*>;

// One question, built per use and then dropped. The streams must outlive it.
class Prompt {
 public:
  // `reader_fd` is the descriptor behind `reader`, or -1 when there is none;
  // the answer is read as from a terminal only when it is one.
  Prompt(std::string message, std::vector<std::string> choices, PromptOptions options,
         std::istream& reader, int reader_fd, std::ostream& writer);

  // Asks until an answer is accepted and stores it into `dest`.
  //
  // Without choices: the question is the message, then, unless HideDefault,
  // " [y/n]" (Required), " [Y/n]" or " [y/N]" (current value yes or no) for
  // yes/no, or " (<current value>)" for other kinds unless Required. An empty
  // answer keeps the current value unless Required; yes/no accepts y, yes, n
  // and no in any letter case; integers are decimal with an optional sign and
  // must fit the variable's type; floating point answers are decimal or
  // inf/nan; text is stored as typed (without surrounding white space).
  //
  // With choices: `dest` must be a text variable. The choices are listed
  // numbered from 1 under the message, then "Enter a number" with, unless
  // HideDefault or Required, " (<number of the choice equal to the current
  // text>)" or " ()"; the answer is a choice's number.
  //
  // A refused answer is reported in red and asked again, or returned with
  // NoLoop. Errors: the texts above; "<message> (invalid destination: nil)"
  // for a null pointer and "<message> (unsupported destination type: <type>)"
  // for a choices prompt on a variable that is not text; ErrInputEnded when
  // the input ends before an answer. On any error `dest` keeps its value.
  //
  // Hidden input on a terminal is read with echo off; an interrupt or
  // termination signal meanwhile restores the terminal's state and ends the
  // program with status 2 (util::ProcessExit is thrown on this thread).
  util::Status Resolve(Destination dest);

 private:
  util::Status resolveSingle(Destination dest);
  util::Status resolveChoices(Destination dest);
  util::Result<std::string> read(const std::string& question);
  void writeLine(const std::string& text);

  std::string message_;
  std::vector<std::string> choices_;
  PromptOptions options_;
  std::istream& reader_;
  int reader_fd_;
  std::ostream& writer_;
};

}  // namespace oxtel::host::terminal
