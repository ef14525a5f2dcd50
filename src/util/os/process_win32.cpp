// The process's start on Windows: the arguments from the wide-character
// command line, and standard streams that pass bytes through unchanged.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "util/os/console_win32.h"
#include "util/os/process.h"
#include "util/os/text_win32.h"

namespace oxtel::util::os {
namespace {

// What PrepareStandardStreams found, for RestoreConsole.
struct SavedConsole {
  UINT input_code_page = 0;
  UINT output_code_page = 0;
  HANDLE outputs[2] = {nullptr, nullptr};
  DWORD output_modes[2] = {0, 0};
};
SavedConsole saved;
std::atomic<bool> changed{false};

void restoreAtExit() { RestoreConsole(); }

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void PrepareStandardStreams() {
  for (FILE* stream : {stdin, stdout, stderr}) (void)::_setmode(::_fileno(stream), _O_BINARY);
  // No console (output to files and pipes only): nothing more to do.
  saved.output_code_page = ::GetConsoleOutputCP();
  if (saved.output_code_page == 0) return;
  saved.input_code_page = ::GetConsoleCP();
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
  const DWORD streams[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    const HANDLE output = ::GetStdHandle(streams[i]);
    DWORD mode = 0;
    if (output == INVALID_HANDLE_VALUE || output == nullptr || !::GetConsoleMode(output, &mode)) {
      continue;
    }
    if (i == 1 && output == saved.outputs[0]) continue;
    // Refused by consoles without the mode; colours are then off
    // (Terminal::IsTerminal).
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
        ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      saved.outputs[i] = output;
      saved.output_modes[i] = mode;
    }
  }
  changed.store(true);
  std::atexit(restoreAtExit);
}

void RestoreConsole() {
  if (!changed.exchange(false)) return;
  for (int i = 0; i < 2; ++i) {
    if (saved.outputs[i] != nullptr) ::SetConsoleMode(saved.outputs[i], saved.output_modes[i]);
  }
  ::SetConsoleOutputCP(saved.output_code_page);
  ::SetConsoleCP(saved.input_code_page);
}

}  // namespace oxtel::util::os
