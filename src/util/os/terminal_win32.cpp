// The terminal on Windows: the console. Its text goes in and out in UTF-16
// (WriteConsoleW, ReadConsoleW), whatever the code page; other streams get
// the bytes as they are.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>

#include "util/os/error_win32.h"
#include "util/os/terminal.h"
#include "util/os/text_win32.h"

namespace oxtel::util::os {
namespace {

HANDLE HandleOf(int descriptor) {
  if (descriptor < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

bool IsConsole(HANDLE handle, DWORD& mode) {
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

bool IsScreenBuffer(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return ::GetConsoleScreenBufferInfo(handle, &info) != 0;
}

// Set while a hidden read waits: Ctrl-C and Ctrl-Break end the read.
std::atomic<bool> interrupted{false};

BOOL WINAPI onControlDuringHiddenRead(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the next handler's
  interrupted.store(true);
  return TRUE;
}

// While alive, Ctrl-C and Ctrl-Break set `interrupted` instead of ending the
// process (the handler is called before those installed earlier).
class ControlWatch {
 public:
  ControlWatch() {
    interrupted.store(false);
    ::SetConsoleCtrlHandler(onControlDuringHiddenRead, TRUE);
  }
  ~ControlWatch() { ::SetConsoleCtrlHandler(onControlDuringHiddenRead, FALSE); }
  ControlWatch(const ControlWatch&) = delete;
  ControlWatch& operator=(const ControlWatch&) = delete;
};

class ModeRestore {
 public:
  ModeRestore(HANDLE console, DWORD mode) : console_(console), mode_(mode) {}
  ~ModeRestore() { ::SetConsoleMode(console_, mode_); }
  ModeRestore(const ModeRestore&) = delete;
  ModeRestore& operator=(const ModeRestore&) = delete;

 private:
  HANDLE console_;
  DWORD mode_;
};

class WindowsTerminal final : public Terminal {
 public:
  // A console's output counts only with its virtual-terminal mode on (see
  // PrepareStandardStreams): the program writes colours as escape
  // sequences, which a console without it would show as text.
  bool IsTerminal(int descriptor) override {
    const HANDLE handle = HandleOf(descriptor);
    DWORD mode = 0;
    if (!IsConsole(handle, mode)) return false;
    return !IsScreenBuffer(handle) || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }

  Status Write(int descriptor, std::string_view text) override {
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return Fail(ErrorFromSystemCode(ERROR_INVALID_HANDLE));
    DWORD mode = 0;
    if (IsConsole(handle, mode)) {
      const std::wstring wide = Wide(text);
      std::wstring_view rest = wide;
      while (!rest.empty()) {
        DWORD written = 0;
        if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written,
                             nullptr)) {
          return LastError();
        }
        if (written == 0) return Fail(ErrorOfKind(ErrorKind::kOther));
        rest.remove_prefix(written);
      }
      return {};
    }
    while (!text.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 30));
      if (!::WriteFile(handle, text.data(), chunk, &written, nullptr)) return LastError();
      if (written == 0) return Fail(ErrorOfKind(ErrorKind::kOther));
      text.remove_prefix(written);
    }
    return {};
  }

  // The console's line input does the editing; with echo off it shows
  // nothing of what is typed. Ctrl-Z at the start of the input (then Enter)
  // is the console's end of input.
  Result<HiddenLine> ReadHiddenLine(int descriptor) override {
    const HANDLE console = HandleOf(descriptor);
    DWORD saved = 0;
    if (!IsConsole(console, saved) || IsScreenBuffer(console)) {
      return Fail(ErrorFromNumber(ENOTTY));
    }
    ControlWatch watch;
    std::wstring typed;
    {
      ModeRestore restore(console, saved);
      const DWORD quiet = (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                          ENABLE_PROCESSED_INPUT;
      if (!::SetConsoleMode(console, quiet)) return LastError();
      for (;;) {
        wchar_t buffer[256];
        DWORD got = 0;
        const BOOL read = ::ReadConsoleW(console, buffer, 256, &got, nullptr);
        if (interrupted.load()) return HiddenLine{{}, LineEnd::kInterrupted};
        if (!read) {
          if (::GetLastError() == ERROR_OPERATION_ABORTED) {
            return HiddenLine{{}, LineEnd::kInterrupted};
          }
          return LastError();
        }
        if (got == 0) return HiddenLine{Utf8(typed), LineEnd::kEndOfInput};
        typed.append(buffer, got);
        if (typed.back() == L'\n') break;
      }
    }
    if (interrupted.load()) return HiddenLine{{}, LineEnd::kInterrupted};
    HiddenLine line;
    if (const auto end = typed.find(L'\x1a'); end != std::wstring::npos) {
      typed.resize(end);
      line.end = LineEnd::kEndOfInput;
    } else {
      typed.pop_back();
      if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
    }
    line.text = Utf8(typed);
    return line;
  }
};

}  // namespace

Terminal& PlatformTerminals() {
  // Made at the first call, not at start-up; it holds nothing.
  static WindowsTerminal terminal;
  return terminal;
}

}  // namespace oxtel::util::os
