#include "host/cirrova/terminal/ui.h"

#include "host/cirrova/trace/trace.h"

namespace oxtel::host::terminal {

terminalUI::terminalUI(std::istream& in, std::ostream& out, int in_fd)
    : in_(in), out_(out), in_fd_(in_fd) {}

void terminalUI::write(const std::string& text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

void terminalUI::Say(std::string_view message) { write(std::string(message) + "\n"); }

void terminalUI::Ok() { write(SuccessColor("OK") + "\n"); }

void terminalUI::Failed(std::string_view message) {
  write(FailureColor("FAILED") + "\n" + std::string(message) + "\n\n");
  if (const auto logger = trace::Logger) {
    logger->Print("FAILED");
    logger->Printf(trace::Masked(message) + "\n");
  }
}

void terminalUI::Warn(std::string_view message) { write(WarningColor(message) + "\n"); }

std::unique_ptr<terminal::Table> terminalUI::Table(std::vector<std::string> headers) {
  return std::make_unique<PrintableTable>(out_, std::move(headers));
}

std::ostream& terminalUI::Writer() { return out_; }

terminal::Prompt terminalUI::newPrompt(std::string_view message, std::vector<std::string> choices,
                                       PromptOptions options) {
  return terminal::Prompt(std::string(message), std::move(choices), std::move(options), in_, in_fd_,
                          out_);
}

std::string terminalUI::Ask(std::string_view message) {
  std::string answer;
  (void)newPrompt(message, {}, {.HideDefault = true, .NoLoop = true}).Resolve(&answer);
  return answer;
}

std::string terminalUI::AskForPassword(std::string_view message) {
  std::string answer;
  (void)newPrompt(message, {}, {.HideInput = true, .HideDefault = true, .NoLoop = true})
      .Resolve(&answer);
  return answer;
}

bool terminalUI::Confirm(std::string_view message) { return ConfirmWithDefault(false, message); }

bool terminalUI::ConfirmWithDefault(bool defaultValue, std::string_view message) {
  bool answer = defaultValue;
  (void)newPrompt(message, {}, {.HideDefault = true, .NoLoop = true}).Resolve(&answer);
  return answer;
}

int terminalUI::SelectOne(std::vector<std::string> choices, std::string_view message) {
  std::string selected;
  auto prompt = newPrompt(message, choices, {.HideDefault = true});
  if (!prompt.Resolve(&selected)) return -1;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == selected) return static_cast<int>(i);
  }
  return -1;
}

terminal::Prompt terminalUI::Prompt(std::string message, std::optional<PromptOptions> options) {
  return newPrompt(message, {}, options.value_or(PromptOptions{}));
}

terminal::Prompt terminalUI::ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                           std::optional<PromptOptions> options) {
  return newPrompt(message, std::move(choices), options.value_or(PromptOptions{}));
}

std::unique_ptr<UI> NewStdUI(std::istream& in, std::ostream& out, int in_fd) {
  return std::make_unique<terminalUI>(in, out, in_fd);
}

}  // namespace oxtel::host::terminal
