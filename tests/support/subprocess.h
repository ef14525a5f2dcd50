// Runs a program as a real child process and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace oxtel::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `program` with `args` and exactly the environment `env` (nothing is
// inherited), standard input from /dev/null, in `working_dir` when not empty.
ProcessResult RunBinary(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& working_dir = "");

}  // namespace oxtel::testing
