/*
 * Carries a flow's failure from the step that meets it to the one point that ends the run. Steps
 * return a Failure made by one of the three builders; EndWith settles the spinner, then prints and
 * throws. Both ways out are exceptions, so control never returns to the flow.
 */
#include "plugin/commands/failure.h"

#include "host/cirrova/terminal/color.h"
#include "host/plugin/process.h"
#include "plugin/i18n/i18n.h"
#include "util/strings.h"

namespace oxtel::plugin::commands {

using i18n::T;

std::unexpected<Failure> Failed(std::string message) {
  return std::unexpected(Failure{.kind = Failure::Kind::kFailed, .message = std::move(message)});
}

std::unexpected<Failure> FailedStoppingSpinner(std::string message) {
  return std::unexpected(Failure{.kind = Failure::Kind::kFailed,
                                 .message = std::move(message),
                                 .spinner = Failure::SpinnerAtReport::kStop});
}

std::unexpected<Failure> UsageFailure(std::string message) {
  return std::unexpected(Failure{.kind = Failure::Kind::kUsage, .message = std::move(message)});
}

void EndWith(const Failure& failure, util::cli::Context& invocation, host::terminal::UI& ui,
             host::terminal::Spinner& spinner) {
  // Must come before any printing, so that the spinner is no longer drawing when the report
  // appears.
  if (failure.spinner == Failure::SpinnerAtReport::kStop) {
    spinner.SetSuffix(" ");
    host::terminal::spinnerSlowStop(spinner);
  }
  // failWithUsage throws, so a usage failure never reaches the Fail call below.
  if (failure.kind == Failure::Kind::kUsage) failWithUsage(invocation, ui, {failure.message});
  Fail(ui, failure.message);
}

std::string noDocumentLocationMessage() {
  return T("No OpenAPI document location or app name provided");
}

std::string tooManyArgumentsMessage(std::string_view firstExtra) {
  // SafeText runs before the colouring; in the other order the colour codes would pass through it
  // too.
  return T("Too many arguments: the first unexpected one is {{.Argument}}",
           {{"Argument",
             host::terminal::ColorizeBold(util::SafeText(firstExtra), host::terminal::kBlue)}});
}

void Fail(host::terminal::UI& ui, const std::string& message) {
  ui.Failed(message);
  throw host::plugin::ProcessExit{1};
}

void failWithUsage(util::cli::Context& context, host::terminal::UI& ui,
                   std::initializer_list<std::string_view> messages) {
  ui.Say(host::terminal::FailureColor(T("FAILED")));
  ui.Say(T("Incorrect Usage.\n"));
  for (std::string_view message : messages) ui.Say(message);
  (void)context.app().ShowCommandHelp(context.command().Name);
  // The text is empty because the messages and the help are already printed.
  throw host::plugin::FatalCondition{""};
}

}  // namespace oxtel::plugin::commands
