#include "sdk/cirrova/terminal/ui.h"

#include "sdk/cirrova/trace/trace.h"

namespace oxtel::sdk::terminal {

terminalUI::terminalUI(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

void terminalUI::write(const std::string& text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

void terminalUI::Say(std::string_view message) { write(std::string(message) + "\n"); }

void terminalUI::Ok() { write(SuccessColor("OK") + "\n"); }

void terminalUI::Failed(std::string_view message) {
  write(FailureColor("FAILED") + "\n" + std::string(message) + "\n\n");
  // The local copy keeps the check and both trace calls on the same logger; when none is set, only
  // the terminal output above is produced.
  if (const auto logger = trace::Logger) {
    logger->Print("FAILED");
    logger->Printf(std::string(message) + "\n");
  }
}

void terminalUI::Warn(std::string_view message) { write(WarningColor(message) + "\n"); }

std::unique_ptr<terminal::Table> terminalUI::Table(std::vector<std::string> headers) {
  return std::make_unique<PrintableTable>(out_, std::move(headers));
}

std::ostream& terminalUI::Writer() { return out_; }

std::unique_ptr<UI> NewStdUI(std::istream& in, std::ostream& out) {
  return std::make_unique<terminalUI>(in, out);
}

}  // namespace oxtel::sdk::terminal
