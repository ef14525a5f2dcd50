// The terminal on POSIX systems. Only POSIX calls, and a Linux-only one
// (pipe2) with a portable way when it is missing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "util/os/terminal.h"

namespace oxtel::util::os {
namespace {

std::unexpected<Error> Failed() { return Fail(ErrorFromNumber(errno)); }

// A pipe whose ends are closed on exec and never block; false on failure.
bool OpenWakePipe(int ends[2]) {
#if defined(__linux__)
  return ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
#else
  if (::pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    const int flags = ::fcntl(ends[i], F_GETFL);
    if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
        ::fcntl(ends[i], F_SETFL, flags | O_NONBLOCK) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return false;
    }
  }
  return true;
#endif
}

// The write end of the pipe that wakes a hidden read when a signal arrives;
// -1 while no hidden read is waiting. Read by the signal handler.
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onSignalDuringHiddenRead(int) {
  const int saved_errno = errno;
  const int fd = wakeFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM};

// While alive, an interrupt or termination signal makes `Signalled` true
// and wakes a poll on `WakeFd` instead of ending the process; the earlier
// dispositions come back afterwards.
class SignalWatch {
 public:
  SignalWatch() {
    if (!OpenWakePipe(pipe_)) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    wakeFd.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = onSignalDuringHiddenRead;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls carry on as if nothing happened.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
      ::sigaction(kWatchedSignals[i], &action, &previous_[i]);
    }
  }
  ~SignalWatch() {
    if (pipe_[0] < 0) return;
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
      ::sigaction(kWatchedSignals[i], &previous_[i], nullptr);
    }
    wakeFd.store(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  bool Ok() const { return pipe_[0] >= 0; }
  int WakeFd() const { return pipe_[0]; }
  // True once a watched signal has arrived.
  bool Signalled() const {
    pollfd wake{pipe_[0], POLLIN, 0};
    return ::poll(&wake, 1, 0) > 0;
  }

 private:
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[std::size(kWatchedSignals)]{};
};

// Puts the terminal's saved state back when it goes out of scope.
class TerminalRestore {
 public:
  TerminalRestore(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~TerminalRestore() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

 private:
  int fd_;
  termios saved_;
};

class PosixTerminal final : public Terminal {
 public:
  bool IsTerminal(int descriptor) override { return descriptor >= 0 && ::isatty(descriptor) == 1; }

  Status Write(int descriptor, std::string_view text) override {
    while (!text.empty()) {
      const ssize_t written = ::write(descriptor, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return Failed();
      if (written == 0) return Fail(ErrorOfKind(ErrorKind::kOther));
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  Result<HiddenLine> ReadHiddenLine(int fd) override {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return Failed();
    SignalWatch watch;
    if (!watch.Ok()) return Failed();
    HiddenLine line;
    {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
      quiet.c_lflag |= ICANON | ISIG;
      quiet.c_iflag |= ICRNL;
      TerminalRestore restore(fd, saved);
      if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return Failed();
      for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {watch.WakeFd(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return Failed();
        }
        if (waits[1].revents != 0) return HiddenLine{{}, LineEnd::kInterrupted};
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return Failed();
        if (got == 0) {
          line.end = LineEnd::kEndOfInput;
          break;
        }
        if (byte == '\n') break;
        line.text.push_back(byte);
      }
    }
    // A signal that arrived while the terminal was being put back.
    if (watch.Signalled()) return HiddenLine{{}, LineEnd::kInterrupted};
    return line;
  }
};

}  // namespace

Terminal& PlatformTerminals() {
  // Made at the first call, not at start-up; it holds nothing.
  static PosixTerminal terminal;
  return terminal;
}

}  // namespace oxtel::util::os
