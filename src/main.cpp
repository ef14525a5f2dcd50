// Process entry: binds the real process to the in-process program.
#include <iostream>
#include <string>
#include <vector>

#include "plugin/main.h"
#include "util/os/environment.h"
#include "util/os/process.h"
#include "util/os/terminal.h"

// The standard streams stay synchronised with C's stdio: they then write
// through stdio's buffers rather than allocating six of their own at
// start-up, and a spinner thread may share std::cout with the main thread.
int main(int argc, char** argv) {
  namespace os = oxtel::util::os;
  os::PrepareStandardStreams();
  const std::vector<std::string> args = os::ProgramArguments(argc, argv);
  os::Terminal& terminal = os::Terminals();
  oxtel::host::plugin::ProcessIo io{
      .in = std::cin,
      .out = std::cout,
      .err = std::cerr,
      .stdout_is_terminal = terminal.IsTerminal(os::kStandardOutput),
      .stdout_fd = os::kStandardOutput,
      .stdin_fd = os::kStandardInput,
      .stderr_is_terminal = terminal.IsTerminal(os::kStandardError),
      .stderr_fd = os::kStandardError,
  };
  const int status = oxtel::plugin::RunProgram(args, os::ProcessEnvironment(), io);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
