// Process entry: binds the real process to the in-process program.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "plugin/main.h"
#include "util/environment.h"

// The standard streams stay synchronised with C's stdio: they then write
// through stdio's buffers rather than allocating six of their own at
// start-up, and a spinner thread may share std::cout with the main thread.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  oxtel::sdk::plugin::ProcessIo io{
      std::cin,      std::cout,    std::cerr, isatty(STDOUT_FILENO) == 1,
      STDOUT_FILENO, STDIN_FILENO, {},        isatty(STDERR_FILENO) == 1,
      STDERR_FILENO};
  const int status = oxtel::plugin::RunProgram(args, oxtel::util::Environment::FromProcess(), io);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
