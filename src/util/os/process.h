// The process's start as the system hands it over: its arguments and its
// standard streams. One implementation for the system the program is built
// for (process_posix.cpp, process_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace oxtel::util::os {

// The arguments the program was started with, after its own name, in
// UTF-8. On POSIX systems those of `argv` as they are; on Windows the
// command line's wide-character arguments converted (what `argv` holds
// there is in the code page of the moment, which cannot carry every name).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the standard streams carry the program's bytes unchanged, before
// anything is read or written. Nothing on POSIX systems. On Windows:
// binary mode on standard input, output and error (no CR added before LF),
// UTF-8 as the console's input and output code page, and the console's
// virtual-terminal mode for colours where the console has one; the
// console's settings come back when the process ends.
void PrepareStandardStreams();

}  // namespace oxtel::util::os
