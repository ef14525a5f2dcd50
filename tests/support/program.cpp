/*
 * Calls the program's entry function in this process, with string streams in place of the standard
 * ones. Run and RunWithSpinner only pick terminal flags and descriptors; both end in RunWith,
 * which builds the ProcessIo and gathers status and text. The environment and home directory
 * persist from one run to the next, while the list of pauses starts again.
 */
#include "support/program.h"

#include <filesystem>
#include <sstream>

#include "plugin/main.h"

namespace oxtel::testing {

ProgramHarness::ProgramHarness() {
  std::filesystem::create_directories(Home());
  env_.Set("HOME", Home());
}

void ProgramHarness::WriteHostConfig(const std::string& json) const {
  WriteFile(std::filesystem::path(Home()) / ".cirrova" / "config.json", json);
}

ProgramResult ProgramHarness::Run(const std::vector<std::string>& args, bool stdout_is_terminal,
                                  const std::string& input) {
  return RunWith(args, stdout_is_terminal, -1, input);
}

ProgramResult ProgramHarness::RunWithSpinner(const std::vector<std::string>& args, int spinner_fd,
                                             bool only_stderr_is_terminal) {
  // Here the spinner's descriptor goes to standard error, and standard output gets -1 for its own.
  if (only_stderr_is_terminal) return RunWith(args, false, -1, "", true, spinner_fd);
  return RunWith(args, true, spinner_fd, "");
}

ProgramResult ProgramHarness::RunWith(const std::vector<std::string>& args, bool stdout_is_terminal,
                                      int stdout_fd, const std::string& input,
                                      bool stderr_is_terminal, int stderr_fd) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  pauses_.clear();
  // Stores each requested pause instead of sleeping, so tests can check the waits without spending
  // the time.
  const auto record = [this](std::chrono::nanoseconds pause) { pauses_.push_back(pause); };
  host::plugin::ProcessIo io{in,        out,
                             err,       stdout_is_terminal,
                             stdout_fd, /*stdin_fd=*/-1,
                             record,    stderr_is_terminal,
                             stderr_fd};
  ProgramResult result;
  result.status = plugin::RunProgram(args, env_, io);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace oxtel::testing
