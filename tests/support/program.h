// Runs the whole program in-process, the way the real executable does, with
// a home directory of its own and captured streams.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/environment.h"

namespace oxtel::testing {

struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

class ProgramHarness {
 public:
  // HOME is a fresh temporary directory; no other variable is set.
  ProgramHarness();

  util::Environment& env() { return env_; }
  const TempDir& dir() const { return dir_; }
  // The home directory, e.g. for writing ".cirrova/config.json".
  std::string Home() const { return dir_.Join("home"); }
  // Writes the host configuration file (".cirrova/config.json" in the home).
  void WriteHostConfig(const std::string& json) const;

  // The pauses the last run asked for, in order. Runs never wait for real.
  const std::vector<std::chrono::nanoseconds>& pauses() const { return pauses_; }

  ProgramResult Run(const std::vector<std::string>& args, bool stdout_is_terminal = false,
                    const std::string& input = "");
  // Runs as on a terminal whose console spinner draws to `spinner_fd` (the
  // rest of standard output is still captured as text). With
  // `only_stderr_is_terminal`, standard error is that terminal and standard
  // output is not one, as in `generate ... > log`.
  ProgramResult RunWithSpinner(const std::vector<std::string>& args, int spinner_fd,
                               bool only_stderr_is_terminal = false);

 private:
  ProgramResult RunWith(const std::vector<std::string>& args, bool stdout_is_terminal,
                        int stdout_fd, const std::string& input, bool stderr_is_terminal = false,
                        int stderr_fd = -1);

  TempDir dir_;
  util::Environment env_;
  std::vector<std::chrono::nanoseconds> pauses_;
};

}  // namespace oxtel::testing
