// The process's start on POSIX systems: nothing to convert or prepare.
#include "util/os/process.h"

namespace oxtel::util::os {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardStreams() {}

}  // namespace oxtel::util::os
