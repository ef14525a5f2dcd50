#include "host/cirrova/terminal/spinner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "host/cirrova/terminal/color.h"
#include "host/cirrova/terminal/spinner_fixture.h"
#include "host/cirrova/terminal/table.h"
#include "util/utf8.h"

namespace oxtel::host::terminal {
namespace {

// A pseudo-terminal in raw mode: what the spinner writes to the terminal side
// arrives unchanged on the controlling side.
class Pty {
 public:
  Pty() {
    if (openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) return;
    termios mode{};
    tcgetattr(terminal_, &mode);
    cfmakeraw(&mode);
    tcsetattr(terminal_, TCSANOW, &mode);
  }
  ~Pty() {
    if (terminal_ >= 0) close(terminal_);
    if (controller_ >= 0) close(controller_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return controller_ >= 0 && terminal_ >= 0; }
  int terminal() const { return terminal_; }

  // Reads whatever has arrived, waiting at most `wait` for the first byte.
  std::string ReadSome(std::chrono::milliseconds wait) {
    pollfd ready{controller_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return "";
    char buffer[4096];
    const ssize_t size = read(controller_, buffer, sizeof buffer);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : "";
  }

  // Reads into `output` until `done(output)` holds. The deadline only keeps a
  // broken spinner from hanging the suite; nothing is asserted about time.
  template <class Done>
  bool ReadUntil(std::string& output, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done(output)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      output += ReadSome(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

// One console line as a terminal keeps it: characters overwrite cells, a
// backspace moves back one column (never past the first), a carriage return
// goes to the first column, and East Asian characters take two columns.
struct SimulatedLine {
  std::vector<char32_t> cells;
  std::size_t column = 0;
  std::size_t widest = 0;  // the furthest the cursor ever got

  void Put(char32_t rune, std::size_t width) {
    if (cells.size() < column + width) cells.resize(column + width, U' ');
    cells[column] = rune;
    if (width == 2) cells[column + 1] = U'\0';
    column += width;
    widest = std::max(widest, column);
  }

  void Replay(std::string_view output) {
    const std::string plain = Decolorize(output);
    std::string_view rest = plain;
    while (!rest.empty()) {
      const auto [rune, size] = util::DecodeRune(rest);
      rest.remove_prefix(size);
      if (rune == U'\b') {
        if (column > 0) --column;
      } else if (rune == U'\r') {
        column = 0;
      } else {
        Put(rune, rune >= 0x3000 && rune <= 0x9fff ? 2 : 1);
      }
    }
  }

  bool Blank() const {
    for (const char32_t cell : cells) {
      if (cell != U' ') return false;
    }
    return true;
  }
};

// The frames drawn between the erasures, in order.
std::vector<std::string> Frames(const std::string& output) {
  static const std::regex erasure("\b+ +\b+|\r +\r");
  std::vector<std::string> frames;
  const std::string plain = Decolorize(output);
  for (std::sregex_token_iterator piece(plain.begin(), plain.end(), erasure, -1), end; piece != end;
       ++piece) {
    if (piece->length() > 0) frames.push_back(*piece);
  }
  return frames;
}

constexpr std::string_view kSlowStopLine = "\r                                               \r";

TEST_F(SpinnerTest, DrawsFramesAndLeavesABlankLineOnATerminal) {
  for (const std::string suffix : {" Generating SDK", " SDK\xE3\x82\x92\xE7\x94\x9F\xE6\x88\x90"}) {
    SCOPED_TRACE(suffix);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    InitColorSupport(colorEnv("true"));
    Spinner spinner(pty.terminal(), true);
    EXPECT_FALSE(spinner.Running());
    spinner.SetPrefix(" ");
    spinner.SetSuffix(suffix);
    spinner.SetColor("green");
    EXPECT_TRUE(spinner.Running());
    spinner.Start();  // already running: no second drawing thread

    std::string output;
    ASSERT_TRUE(pty.ReadUntil(output, [](const std::string& seen) {
      return Frames(seen).size() >= 6;
    })) << output;
    spinnerSlowStop(spinner);
    EXPECT_FALSE(spinner.Running());
    ASSERT_TRUE(pty.ReadUntil(output, [](const std::string& seen) {
      return seen.ends_with(kSlowStopLine);
    })) << output;

    EXPECT_NE(output.find("\x1b[0;32m|\x1b[0m"), std::string::npos) << "frame in green";
    const std::vector<std::string> frames = Frames(output);
    const char* order[] = {"|", "/", "-", "\\"};
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i], " " + std::string(order[i % 4]) + suffix + " ") << i;
    }

    // Stopping erased the last frame, and every erasure went back to where
    // its frame began: the line never crept rightwards.
    SimulatedLine line;
    line.Replay(std::string_view(output).substr(0, output.size() - kSlowStopLine.size()));
    EXPECT_TRUE(line.Blank());
    EXPECT_EQ(line.column, 0u);
    SimulatedLine oneFrame;
    oneFrame.Replay(frames.front());
    EXPECT_EQ(line.widest, oneFrame.widest);
    line.Replay(kSlowStopLine);
    EXPECT_TRUE(line.Blank());
    EXPECT_EQ(line.column, 0u);
  }
}

TEST_F(SpinnerTest, StopErasesTheFrameAndARestartBeginsAgain) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Spinner spinner(pty.terminal(), true);
  spinner.SetSuffix(" wait");  // prefix empty
  spinner.Start();
  std::string output;
  ASSERT_TRUE(pty.ReadUntil(output, [](const std::string& seen) { return !seen.empty(); }));
  spinner.Stop();
  spinner.Stop();  // stopped already: nothing more is written
  spinner.Start();
  spinner.Stop();
  // The restart drew the first frame again, and stopping erased it.
  ASSERT_TRUE(pty.ReadUntil(output, [](const std::string& seen) {
    return Decolorize(seen).ends_with("| wait \b\b\b\b\b\b\b       \b\b\b\b\b\b\b");
  })) << output;
}

TEST_F(SpinnerTest, TheNoteFollowsTheSuffixUntilCleared) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Spinner spinner(pty.terminal(), true);
  spinner.SetSuffix(" wait");
  spinner.SetNote("retrying in 2 s: 503");
  spinner.Start();
  std::string output;
  ASSERT_TRUE(pty.ReadUntil(output, [](const std::string& seen) {
    return Decolorize(seen).find(" wait retrying in 2 s: 503 \b") != std::string::npos;
  })) << output;
  spinner.SetNote("");
  output.clear();
  ASSERT_TRUE(pty.ReadUntil(output, [](const std::string& seen) {
    return Decolorize(seen).find(" wait \b") != std::string::npos;
  })) << output;
  spinner.Stop();
}

// A frame is measured as the table printer measures text, also where that
// differs from a terminal's own idea (a check mark, a Devanagari letter).
TEST_F(SpinnerTest, ErasesAsManyColumnsAsTheTablePrinterMeasures) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string suffix = " \u2713 \u0915 ok";
  Spinner spinner(pty.terminal(), true);
  spinner.SetSuffix(suffix);
  spinner.Start();
  std::string output;
  ASSERT_TRUE(pty.ReadUntil(output, [](const std::string& seen) { return !seen.empty(); }));
  spinner.Stop();
  const auto columns = static_cast<std::size_t>(calculateStringWidth("|" + suffix + " "));
  const std::string erasure =
      std::string(columns, '\b') + std::string(columns, ' ') + std::string(columns, '\b');
  ASSERT_TRUE(pty.ReadUntil(output, [&](const std::string& seen) {
    return Decolorize(seen).ends_with(suffix + " " + erasure);
  })) << output;
}

TEST_F(SpinnerTest, SuffixChangesWhileDrawingShowWholeTexts) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Spinner spinner(pty.terminal(), true);
  spinner.SetPrefix(" ");
  spinner.SetSuffix(" short");
  spinner.SetColor("cyan");
  std::string output;
  for (int change = 1; Frames(output).size() < 6; ++change) {
    spinner.SetSuffix(change % 2 == 0 ? " short" : " a much longer suffix");
    output += pty.ReadSome(std::chrono::milliseconds(1));
    ASSERT_LT(change, 10'000'000) << output;
  }
  spinner.Stop();
  ASSERT_TRUE(pty.ReadUntil(output, [](const std::string& seen) {
    SimulatedLine line;
    line.Replay(seen);
    return line.Blank();
  })) << output;
  static const std::regex frame(R"( [|/\\-] (short|a much longer suffix) )");
  for (const std::string& drawn : Frames(output)) {
    EXPECT_TRUE(std::regex_match(drawn, frame)) << drawn;
  }
}

}  // namespace
}  // namespace oxtel::host::terminal
