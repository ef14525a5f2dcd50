#include "host/cirrova/terminal/spinner.h"

#include <array>
#include <chrono>
#include <utility>

#include "host/cirrova/terminal/table.h"
#include "util/os/terminal.h"

namespace oxtel::host::terminal {
namespace {

constexpr std::array<std::string_view, 4> kFrames = {"|", "/", "-", "\\"};
constexpr std::chrono::milliseconds kInterval{75};
constexpr std::size_t kSlowStopBlanks = 47;

// Columns `text` takes on a terminal, measured as the table printer does. A
// backspace goes back one column, so erasing by characters would leave half
// of every East Asian character of a translated suffix behind and make the
// line creep rightwards.
std::size_t displayColumns(std::string_view text) {
  return static_cast<std::size_t>(calculateStringWidth(Decolorize(text)));
}

// The whole text or as much as the descriptor takes; a console that went
// away is no reason to disturb the command.
void writeAll(int fd, std::string_view text) { (void)util::os::Terminals().Write(fd, text); }

bool colorByName(std::string_view name, Color& color) {
  static constexpr std::array<std::pair<std::string_view, Color>, 8> names = {{
      {"black", 30},
      {"red", kRed},
      {"green", kGreen},
      {"yellow", kYellow},
      {"blue", kBlue},
      {"magenta", kMagenta},
      {"cyan", kCyan},
      {"white", kWhite},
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

void Spinner::SetColor(std::string_view color) {
  Color code = 0;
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

void Spinner::SetNote(std::string note) {
  std::lock_guard lock(mutex_);
  note_ = std::move(note);
}

void Spinner::Start() {
  std::lock_guard lock(mutex_);
  if (active_) return;
  active_ = true;
  // The new thread waits for the lock until this call returns.
  if (draws_) thread_ = std::thread(&Spinner::Loop, this);
}

void Spinner::Stop() {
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

void Spinner::WriteRaw(std::string_view text) {
  if (!draws_) return;
  std::lock_guard lock(mutex_);
  writeAll(fd_, text);
}

void Spinner::Loop() {
  std::unique_lock lock(mutex_);
  for (std::size_t frame = 0; active_; frame = (frame + 1) % kFrames.size()) {
    EraseLocked();
    std::string line = prefix_ + Colorize(kFrames[frame], color_) + suffix_ + " ";
    if (!note_.empty()) line += note_ + " ";
    writeAll(fd_, line);
    drawnColumns_ = displayColumns(line);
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

ProgressPlace ChooseProgressPlace(bool stdout_is_terminal, int stdout_fd, bool stderr_is_terminal,
                                  int stderr_fd) {
  if (stdout_is_terminal) return {stdout_fd, true};
  if (stderr_is_terminal) return {stderr_fd, true};
  return {};
}

void spinnerSlowStop(Spinner& spinner) {
  spinner.Stop();
  spinner.WriteRaw("\r" + std::string(kSlowStopBlanks, ' ') + "\r");
}

}  // namespace oxtel::host::terminal
