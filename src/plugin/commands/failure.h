// How a command flow ends when it cannot go on: the failure its steps return
// instead of ending the program themselves, the one place that reports it,
// the two ways a report ends the run (`Fail`, `failWithUsage`) and the usage
// failures' own messages.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/cirrova/terminal/spinner.h"
#include "host/cirrova/terminal/ui.h"
#include "util/cli/app.h"
#include "util/result.h"

namespace oxtel::plugin::commands {

// Why a step of a flow ends the run, with the finished message.
struct Failure {
  enum class Kind {
    kFailed,  // printed through UI::Failed
    kUsage,   // an invocation the command does not take: printed by failWithUsage
  };
  // What the report does with the run's spinner first.
  enum class SpinnerAtReport {
    kAsItIs,  // nothing: not started, already stopped, or left drawing
    kStop,    // blanks its suffix and stops it with spinnerSlowStop
  };
  Kind kind = Kind::kFailed;
  std::string message;
  SpinnerAtReport spinner = SpinnerAtReport::kAsItIs;
};

// What a step of a flow gives: its value, or the failure that ends the run.
template <class T = void>
using FlowResult = std::expected<T, Failure>;

// A failure printed through `Failed`, the spinner left as it is.
std::unexpected<Failure> Failed(std::string message);
// A failure printed through `Failed` once the spinner is stopped.
std::unexpected<Failure> FailedStoppingSpinner(std::string message);
// A usage failure that shows `message` before the command's help.
std::unexpected<Failure> UsageFailure(std::string message);

// `result` as a step's result: its error becomes a failure printed through
// `Failed` that deals with the spinner as `spinner` says.
template <class T>
FlowResult<T> ToFlow(util::Result<T> result, Failure::SpinnerAtReport spinner) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(Failure{.kind = Failure::Kind::kFailed,
                                 .message = std::move(result.error().message),
                                 .spinner = spinner});
}

// The one place a flow's failure is reported: deals with `spinner` as the
// failure says, then prints it by its kind (Fail or failWithUsage with the
// command of `invocation`) and ends the run with status 1. Never returns.
[[noreturn]] void EndWith(const Failure& failure, util::cli::Context& invocation,
                          host::terminal::UI& ui, host::terminal::Spinner& spinner);

// The usage failures' own messages: no document location was given;
// `firstExtra`, the first argument past those the command takes, is one too
// many (shown bold blue, made safe to print).
std::string noDocumentLocationMessage();
std::string tooManyArgumentsMessage(std::string_view firstExtra);

// Prints `message` through `ui.Failed` and ends the program with status 1
// (throws ProcessExit).
[[noreturn]] void Fail(host::terminal::UI& ui, const std::string& message);

// Reports a usage error: FAILED, "Incorrect Usage.", the messages and the
// command's help; then aborts the command with an empty fatal condition
// (status 1). Never returns.
[[noreturn]] void failWithUsage(util::cli::Context& context, host::terminal::UI& ui,
                                std::initializer_list<std::string_view> messages);

}  // namespace oxtel::plugin::commands
