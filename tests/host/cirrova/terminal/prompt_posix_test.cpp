// Questions asked on a real pseudo-terminal, in a child process.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <streambuf>
#include <thread>

#include "host/cirrova/terminal/prompt.h"
#include "host/cirrova/terminal/ui.h"
#include "host/plugin/plugin.h"
#include "support/temp_dir.h"
#include "util/os/terminal.h"
#include "util/process_exit.h"

namespace oxtel::host::terminal {
namespace {

util::Environment colorEnv(const std::string& value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

// ---------------------------------------------------------------------------
// On a real terminal: a child process whose standard streams are the slave
// side of a pseudo-terminal asks through a plugin run, so that an early end
// travels the program's own way out to the exit status.

// An unbuffered stream buffer on a descriptor.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    if (::read(fd_, &byte_, 1) != 1) return traits_type::eof();
    setg(&byte_, &byte_, &byte_ + 1);
    return traits_type::to_int_type(byte_);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    const char byte = traits_type::to_char_type(c);
    return ::write(fd_, &byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    return ::write(fd_, data, static_cast<std::size_t>(size));
  }

 private:
  int fd_;
  char byte_ = 0;
};

struct AskingPlugin : plugin::Plugin {
  plugin::PluginMetadata GetMetadata() override { return {}; }
  int Run(plugin::PluginContext&, const std::vector<std::string>&) override {
    question();
    return 0;
  }
  std::function<void()> question;
};

struct TerminalRun {
  int status = -1;
  std::string screen;  // everything the terminal showed
  bool echo_after = false;
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitColorSupport(colorEnv("false"));
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // Starts a child that runs `question(ui)` inside a plugin run on the
  // terminal and exits with the run's status: 0 when the question returns
  // `expected`, 1 when it returns something else, or the status of an early
  // end.
  void Start(std::function<std::string(UI&)> question, std::string expected) {
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ != 0) return;
    int status = 99;
    try {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      close(master_);
      FdBuf in_buf(0), out_buf(1);
      std::istream in(&in_buf);
      std::ostream out(&out_buf);
      std::ostringstream err;
      plugin::ProcessIo io{in, out, err, true, 1, 0};
      AskingPlugin asking;
      asking.question = [&] {
        terminalUI ui(in, out, 0);
        if (question(ui) != expected) throw plugin::ProcessExit{1};
      };
      status =
          plugin::Start(asking, {"ask"}, util::Environment({{"HOME", home_.path().string()}}), io);
    } catch (...) {
    }
    _exit(status);
  }

  // Waits until the terminal's echo flag is `on`; false after ten seconds.
  bool WaitForEcho(bool on) {
    for (int i = 0; i < 1000; ++i) {
      termios state{};
      if (tcgetattr(slave_, &state) == 0 && ((state.c_lflag & ECHO) != 0) == on) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  TerminalRun Finish() {
    TerminalRun run;
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(child_, &status, WNOHANG) == 0; ++i) {
      Drain(run.screen);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(child_, &status, WNOHANG) == 0) {
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
    }
    Drain(run.screen);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    termios state{};
    run.echo_after = tcgetattr(slave_, &state) == 0 && (state.c_lflag & ECHO) != 0;
    return run;
  }

  pid_t child_ = -1;

 private:
  testing::TempDir home_;
  void Drain(std::string& screen) {
    pollfd ready{master_, POLLIN, 0};
    char buffer[512];
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      screen.append(buffer, static_cast<std::size_t>(got));
    }
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(TerminalTest, HiddenAnswerIsNotEchoed) {
  Start([](UI& ui) { return ui.AskForPassword("Password"); }, "s3cret");
  ASSERT_TRUE(WaitForEcho(false));
  Type("s3cret\n");
  const TerminalRun run = Finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.screen.find("Password> "), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("s3cret"), std::string::npos) << run.screen;
  EXPECT_TRUE(run.echo_after);
}

TEST_F(TerminalTest, VisibleAnswerIsEchoedByTheTerminalOnly) {
  Start([](UI& ui) { return ui.Ask("Name"); }, "alice");
  Type("alice\n");
  const TerminalRun run = Finish();
  EXPECT_EQ(run.status, 0);
  const auto first = run.screen.find("alice");
  ASSERT_NE(first, std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("alice", first + 1), std::string::npos) << run.screen;
}

TEST_F(TerminalTest, InterruptDuringHiddenAnswerRestoresTheTerminalAndEndsWithStatus2) {
  Start([](UI& ui) { return ui.AskForPassword("Password"); }, "");
  ASSERT_TRUE(WaitForEcho(false));
  Type("partial\x03");  // Ctrl-C: the terminal sends the interrupt signal
  const TerminalRun run = Finish();
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.echo_after);
}

TEST_F(TerminalTest, TerminationDuringHiddenAnswerRestoresTheTerminalAndEndsWithStatus2) {
  Start([](UI& ui) { return ui.AskForPassword("Password"); }, "");
  ASSERT_TRUE(WaitForEcho(false));
  kill(child_, SIGTERM);
  const TerminalRun run = Finish();
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.echo_after);
}

TEST_F(TerminalTest, EndOfInputOnTheTerminalGivesTheDefault) {
  Start([](UI& ui) { return ui.AskForPassword("Password"); }, "");
  ASSERT_TRUE(WaitForEcho(false));
  Type("\x04");  // Ctrl-D on an empty line
  const TerminalRun run = Finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.echo_after);
}

}  // namespace
}  // namespace oxtel::host::terminal
