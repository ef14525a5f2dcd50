/*
 * Draws an animated progress line on a descriptor from a background thread. Start launches Loop,
 * which erases the previous line, draws the next frame and pauses on a condition variable; Stop
 * erases the line, wakes the thread and joins it. One mutex guards the texts, the colour, the
 * active flag and the width last drawn, so setters may be called while it runs and show up in the
 * next frame. When drawing is off, the active flag still changes but no thread starts and nothing
 * is written.
 */
#include "plugin/commands/spinner.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "util/utf8.h"

namespace oxtel::plugin::commands {

// Null until InitSpinner runs, which is why spinnerSlowStop tests it first.
std::unique_ptr<Spinner> uiSpinner;

namespace {

constexpr std::array<std::string_view, 4> kFrames = {"|", "/", "-", "\\"};
constexpr std::chrono::milliseconds kInterval{75};
constexpr std::size_t kSlowStopBlanks = 47;

bool inRange(char32_t rune, char32_t first, char32_t last) { return rune >= first && rune <= last; }

// Columns a character takes on a terminal. A backspace goes back one column,
// so erasing by characters would leave half of every East Asian character of
// a translated suffix behind and make the line creep rightwards.
std::size_t runeColumns(char32_t rune) {
  if (rune < 0x20 || inRange(rune, 0x7f, 0x9f)) return 0;
  if (inRange(rune, 0x300, 0x36f) || inRange(rune, 0x1ab0, 0x1aff) ||
      inRange(rune, 0x1dc0, 0x1dff) || inRange(rune, 0x200b, 0x200f) ||
      inRange(rune, 0x20d0, 0x20ff) || inRange(rune, 0xfe00, 0xfe0f) ||
      inRange(rune, 0xfe20, 0xfe2f)) {
    return 0;
  }
  // These characters fill two columns: U+4E2D counts 2, so erasing it takes two backspaces.
  if (inRange(rune, 0x1100, 0x115f) || inRange(rune, 0x2e80, 0x303e) ||
      inRange(rune, 0x3041, 0x33ff) || inRange(rune, 0x3400, 0x4dbf) ||
      inRange(rune, 0x4e00, 0x9fff) || inRange(rune, 0xa000, 0xa4cf) ||
      inRange(rune, 0xac00, 0xd7a3) || inRange(rune, 0xf900, 0xfaff) ||
      inRange(rune, 0xfe30, 0xfe4f) || inRange(rune, 0xff00, 0xff60) ||
      inRange(rune, 0xffe0, 0xffe6) || inRange(rune, 0x1f300, 0x1f64f) ||
      inRange(rune, 0x1f900, 0x1f9ff) || inRange(rune, 0x20000, 0x3fffd)) {
    return 2;
  }
  return 1;
}

// Colour sequences are stripped first because they take no columns. The loop needs each decode to
// consume at least one byte, or it would not end.
std::size_t displayColumns(std::string_view text) {
  const std::string plain = sdk::terminal::Decolorize(text);
  std::string_view rest = plain;
  std::size_t columns = 0;
  while (!rest.empty()) {
    const util::DecodedRune decoded = util::DecodeRune(rest);
    columns += runeColumns(decoded.rune);
    rest.remove_prefix(decoded.size);
  }
  return columns;
}

// The whole text or as much as the descriptor takes; a console that went
// away is no reason to disturb the command.
void writeAll(int fd, std::string_view text) {
  // A write may take only part of the text: if 4 of 10 bytes go out, the next round sends the
  // other 6. An interrupted call is repeated.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool colorByName(std::string_view name, sdk::terminal::Color& color) {
  static constexpr std::array<std::pair<std::string_view, sdk::terminal::Color>, 8> names = {{
      {"black", 30},
      {"red", sdk::terminal::kRed},
      {"green", sdk::terminal::kGreen},
      {"yellow", sdk::terminal::kYellow},
      {"blue", sdk::terminal::kBlue},
      {"magenta", sdk::terminal::kMagenta},
      {"cyan", sdk::terminal::kCyan},
      {"white", sdk::terminal::kWhite},
  }};
  for (const auto& [candidate, code] : names) {
    if (candidate == name) {
      color = code;
      return true;
    }
  }
  return false;
}

}  // namespace

Spinner::Spinner(int fd, bool draws) : fd_(fd), draws_(draws) {}

Spinner::~Spinner() { Stop(); }

// An unknown name changes nothing. A known one restarts the spinner, so it is running afterwards
// even if it was stopped before. The lock is released first because Stop and Start take the same
// mutex.
void Spinner::SetColor(std::string_view color) {
  sdk::terminal::Color code = 0;
  if (!colorByName(color, code)) return;
  {
    std::lock_guard lock(mutex_);
    color_ = code;
  }
  Stop();
  Start();
}

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard lock(mutex_);
  prefix_ = std::move(prefix);
}

void Spinner::SetSuffix(std::string suffix) {
  std::lock_guard lock(mutex_);
  suffix_ = std::move(suffix);
}

void Spinner::Start() {
  std::lock_guard lock(mutex_);
  // A second Start must not reach the assignment below: assigning to a std::thread that is still
  // joinable terminates the program.
  if (active_) return;
  active_ = true;
  // The new thread waits for the lock until this call returns.
  if (draws_) thread_ = std::thread(&Spinner::Loop, this);
}

void Spinner::Stop() {
  // The thread is moved out under the lock but joined after its release, since Loop needs the
  // mutex to wake up and see active_ cleared; joining with the lock held would deadlock.
  std::thread drawing;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    active_ = false;
    EraseLocked();
    drawing = std::move(thread_);
  }
  // The drawing thread wakes from its pause, sees the spinner stopped and
  // ends without drawing again, so the join is short.
  wake_.notify_all();
  if (drawing.joinable()) drawing.join();
}

bool Spinner::Running() const {
  std::lock_guard lock(mutex_);
  return active_;
}

// This text is not counted in drawnColumns_, so a later erase does not remove it.
void Spinner::WriteRaw(std::string_view text) {
  if (!draws_) return;
  std::lock_guard lock(mutex_);
  writeAll(fd_, text);
}

void Spinner::Loop() {
  std::unique_lock lock(mutex_);
  for (std::size_t frame = 0; active_; frame = (frame + 1) % kFrames.size()) {
    EraseLocked();
    const std::string line =
        prefix_ + sdk::terminal::Colorize(kFrames[frame], color_) + suffix_ + " ";
    writeAll(fd_, line);
    drawnColumns_ = displayColumns(line);
    // The wait releases the mutex, which is when setters and Stop get their turn; the predicate
    // ends the pause early on Stop. At 75 ms a frame, the four frames take 300 ms.
    wake_.wait_for(lock, kInterval, [this] { return !active_; });
  }
}

void Spinner::EraseLocked() {
  if (!draws_ || drawnColumns_ == 0) return;
  std::string erase(drawnColumns_, '\b');
  erase.append(drawnColumns_, ' ');
  erase.append(drawnColumns_, '\b');
  writeAll(fd_, erase);
  drawnColumns_ = 0;
}

// Replacing an earlier spinner destroys it, and its destructor stops and joins its thread.
void InitSpinner(int fd, bool stdoutIsTerminal) {
  uiSpinner = std::make_unique<Spinner>(fd, stdoutIsTerminal);
}

void spinnerSlowStop() {
  if (!uiSpinner) return;
  uiSpinner->Stop();
  uiSpinner->WriteRaw("\r" + std::string(kSlowStopBlanks, ' ') + "\r");
}

}  // namespace oxtel::plugin::commands
