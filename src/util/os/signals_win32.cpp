// The terminating signals on Windows are the console's control events:
// Ctrl-C (SIGINT), Ctrl-Break (SIGBREAK), and the closing of the console,
// the user's logging off or the system's shutting down (all three
// SIGTERM). A console control handler runs on a thread of its own while
// the others go on, so what it does need not be async-signal-safe.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>

#include "util/os/console_win32.h"
#include "util/os/file_system_win32.h"
#include "util/os/handle_access_win32.h"
#include "util/os/signals.h"
#include "util/os/text_win32.h"

namespace oxtel::util::os {
namespace {

// How the system ends a console program on Ctrl-C (STATUS_CONTROL_C_EXIT).
constexpr UINT kEndedByControlEvent = 0xC000013AU;

std::atomic<TerminationHandler> handler{nullptr};
std::atomic<bool> installed{false};
std::atomic<bool> handling{false};

BOOL WINAPI onControlEvent(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal_number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal_number = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal_number = SIGTERM;
      break;
    default:
      return FALSE;
  }
  const TerminationHandler current = handler.load();
  if (current == nullptr) return FALSE;
  // One handler at a time; the first one ends the process.
  if (handling.exchange(true)) ::Sleep(INFINITE);
  current(signal_number);
  // Back here, the event is held until the hold ends, which ends the
  // process. The system ends it when this returns from the last three
  // events, so those wait for the hold's end here.
  handling.store(false);
  if (signal_number == SIGTERM) ::Sleep(INFINITE);
  return TRUE;
}

HANDLE NativeKept(KeptDirectory directory) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(directory));
}

}  // namespace

// A Ctrl-C that the process ignores (SetConsoleCtrlHandler(NULL, TRUE), as
// a parent may hand down) reaches no handler, so it stays ignored.
void InstallTerminationHandlers(TerminationHandler installed_handler) {
  handler.store(installed_handler);
  if (!installed.exchange(true)) ::SetConsoleCtrlHandler(onControlEvent, TRUE);
}

void RestoreTerminationHandlers() {
  if (installed.exchange(false)) ::SetConsoleCtrlHandler(onControlEvent, FALSE);
  handler.store(nullptr);
}

// Ends the process at once, as the console's own handling of the event
// would: nothing more runs, buffers are not flushed. The console gets back
// the settings the program changed.
void EndBySignal(int) {
  RestoreConsole();
  ::TerminateProcess(::GetCurrentProcess(), kEndedByControlEvent);
}

KeptDirectory KeepForSignalHandler(const Handle& directory) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), HandleAccess::Of(directory), ::GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return kNoKeptDirectory;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(copy);
    return kNoKeptDirectory;
  }
  return fd;
}

void CloseKept(KeptDirectory directory) {
  if (directory != kNoKeptDirectory) ::_close(directory);
}

void RemoveTreeSignalSafe(KeptDirectory parent, const char* name, RemovalSpace& space) {
  if (parent == kNoKeptDirectory) return;
  RemoveTreeIn(NativeKept(parent), Wide(name), space);
}

void RemoveTreeSignalSafe(const Handle& parent, const char* name, RemovalSpace& space) {
  RemoveTreeIn(HandleAccess::Of(parent), Wide(name), space);
}

void RemoveFileSignalSafe(const char* path) { RemoveFileNow(WidePath(path)); }

}  // namespace oxtel::util::os
