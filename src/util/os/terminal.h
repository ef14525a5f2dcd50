// The terminal as the program sees it: whether a stream of the process is
// one, writing to it, and reading a hidden answer from it. One narrow
// interface with its one implementation for the system the program is built
// for (terminal_posix.cpp).
//
// Streams are named by the process's descriptor numbers, as the standard
// streams are (kStandardInput, kStandardOutput, kStandardError).
//
// How code reaches it: through Terminals(), the process-wide terminal.
// Tests that must make one operation answer otherwise derive from Terminal
// (forwarding the rest to PlatformTerminals()) and install theirs with
// ScopedTerminals.
#pragma once

#include <string>
#include <string_view>

#include "util/os/error.h"

namespace oxtel::util::os {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// How a hidden line came to its end.
enum class LineEnd {
  kLineBreak,    // Enter: the line is complete
  kEndOfInput,   // the terminal's end of input (Ctrl-D), after the text so far
  kInterrupted,  // an interrupt or termination signal; the text is dropped
};

struct HiddenLine {
  std::string text;  // without the line break
  LineEnd end = LineEnd::kLineBreak;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Whether `descriptor` is open on a terminal; false for one that is not
  // open (-1 included).
  virtual bool IsTerminal(int descriptor) = 0;

  // Writes all of `text` to `descriptor`, repeating a write that a signal
  // interrupted; fails at the first write that fails or takes nothing.
  virtual Status Write(int descriptor, std::string_view text) = 0;

  // One line from the terminal `descriptor` with echo off. The terminal
  // reads whole lines meanwhile (Enter ends the line, Ctrl-C interrupts)
  // whatever mode it was in, and is put back as it was before this returns.
  // An interrupt or termination signal that arrives during the read, or
  // while it returns, does not end the process: it ends the read with
  // kInterrupted, and the signals' earlier handling comes back afterwards.
  // Fails when `descriptor` is no terminal or cannot be read.
  virtual Result<HiddenLine> ReadHiddenLine(int descriptor) = 0;
};

// The process-wide terminal: the real one, or the one a ScopedTerminals
// installed. Safe to call from any thread; costs nothing at start-up.
Terminal& Terminals();

// The real terminal of the system the program is built for.
Terminal& PlatformTerminals();

// For tests: makes `terminal` the process-wide terminal until it goes, then
// restores the one before. `terminal` must outlive it; scopes nest.
class ScopedTerminals {
 public:
  explicit ScopedTerminals(Terminal& terminal);
  ~ScopedTerminals();
  ScopedTerminals(const ScopedTerminals&) = delete;
  ScopedTerminals& operator=(const ScopedTerminals&) = delete;

 private:
  Terminal* previous_;
};

}  // namespace oxtel::util::os
