/*
 * Drives the terminal operations through a pseudo-terminal pair, so that typing, echo and signals
 * need no real console. The fixture opens a new pair for each test: bytes written to keyboard_
 * arrive at terminal_ as typed input, and what terminal_ shows is read back from keyboard_.
 * Reading a hidden line blocks, so where input or a signal must follow, it runs on another thread
 * while the test waits for echo to go off.
 */
#include "util/os/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace oxtel::util::os {
namespace {

// A pseudo-terminal: the program's side (`terminal`) and the keyboard and
// screen's side (`keyboard`).
class PlatformTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&keyboard_, &terminal_, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    close(keyboard_);
    close(terminal_);
  }

  // Also false when the attributes cannot be read.
  bool Echoes() const {
    termios state{};
    return tcgetattr(terminal_, &state) == 0 && (state.c_lflag & ECHO) != 0;
  }

  // Waits until the terminal's echo is off; false after ten seconds.
  bool WaitForEchoOff() const {
    for (int i = 0; i < 1000; ++i) {
      if (!Echoes()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Type(std::string_view keys) {
    ASSERT_EQ(write(keyboard_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // What the terminal has shown so far.
  std::string Screen() {
    std::string screen;
    // Polling with a zero timeout takes only what is already there; a bare read would block once
    // the screen's output is used up.
    pollfd ready{keyboard_, POLLIN, 0};
    char buffer[512];
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t got = read(keyboard_, buffer, sizeof buffer);
      if (got <= 0) break;
      screen.append(buffer, static_cast<std::size_t>(got));
    }
    return screen;
  }

  // Reads a hidden line on another thread, typing `keys` once echo is off.
  Result<HiddenLine> ReadTyped(std::string_view keys) {
    auto reading =
        std::async(std::launch::async, [this] { return Terminals().ReadHiddenLine(terminal_); });
    // Keys typed while echo is still on would be shown by the terminal itself and turn up in
    // Screen().
    EXPECT_TRUE(WaitForEchoOff());
    Type(keys);
    return reading.get();
  }

  int keyboard_ = -1;
  int terminal_ = -1;
};

TEST_F(PlatformTerminalTest, TellsTerminalsFromOtherStreams) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  testing::TempDir dir;
  const int file = open(dir.Join("f").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);

  EXPECT_TRUE(Terminals().IsTerminal(terminal_));
  EXPECT_FALSE(Terminals().IsTerminal(pipe_ends[0]));
  EXPECT_FALSE(Terminals().IsTerminal(file));
  EXPECT_FALSE(Terminals().IsTerminal(-1));
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  close(file);
}

TEST_F(PlatformTerminalTest, HiddenLineIsNotEchoedAndTheTerminalIsPutBack) {
  termios before{};
  ASSERT_EQ(tcgetattr(terminal_, &before), 0);
  const auto line = ReadTyped("s3cret\n");
  ASSERT_TRUE(line) << line.error().text;
  EXPECT_EQ(line->text, "s3cret");
  EXPECT_EQ(line->end, LineEnd::kLineBreak);
  EXPECT_EQ(Screen().find("s3cret"), std::string::npos);
  termios after{};
  ASSERT_EQ(tcgetattr(terminal_, &after), 0);
  // The local flags include ECHO, so this covers echo together with the other modes kept there.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// Ctrl-D after some text hands the text over; a second one ends the input.
TEST_F(PlatformTerminalTest, EndOfInputKeepsTheTextSoFar) {
  // In line mode the first \x04 hands over the 7 bytes of "partial" without a line break. The
  // second finds nothing pending, so a read returns 0 bytes, which means end of input.
  const auto line = ReadTyped("partial\x04\x04");
  ASSERT_TRUE(line) << line.error().text;
  EXPECT_EQ(line->text, "partial");
  EXPECT_EQ(line->end, LineEnd::kEndOfInput);
  EXPECT_TRUE(Echoes());
}

// The signal reaches the read, not the handling that would end the test's
// process; afterwards the handling it had is back.
TEST_F(PlatformTerminalTest, InterruptEndsTheReadAndRestoresTheSignalsHandling) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    struct sigaction before {};
    ASSERT_EQ(sigaction(signal, nullptr, &before), 0);
    auto reading =
        std::async(std::launch::async, [this] { return Terminals().ReadHiddenLine(terminal_); });
    // Echo going off is taken as the sign that the read has its signal handling in place. A signal
    // sent earlier could meet the default handling and end the test process.
    ASSERT_TRUE(WaitForEchoOff());
    // There is no line break, so only the signal can end the read.
    Type("part");
    // This addresses the whole process, so the signal may be delivered to a thread other than the
    // reading one.
    ASSERT_EQ(kill(getpid(), signal), 0);
    const auto line = reading.get();
    ASSERT_TRUE(line) << line.error().text;
    EXPECT_EQ(line->end, LineEnd::kInterrupted);
    EXPECT_TRUE(Echoes());
    struct sigaction now {};
    ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
  }
}

TEST_F(PlatformTerminalTest, HiddenLineFromAPipeFails) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // Called on this thread because it must fail without waiting: the pipe is empty and its write
  // end still open, so an actual read would block.
  const auto line = Terminals().ReadHiddenLine(pipe_ends[0]);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().text, "inappropriate ioctl for device");
}

TEST_F(PlatformTerminalTest, WritesEverythingToTheStream) {
  // The text has no line break, which terminal output processing could turn into "\r\n", so the
  // screen can be compared exactly.
  ASSERT_TRUE(Terminals().Write(terminal_, "frame|"));
  EXPECT_EQ(Screen(), "frame|");
}

}  // namespace
}  // namespace oxtel::util::os
