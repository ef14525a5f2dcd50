// The console spinner that animates while a command waits on a service.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/cirrova/terminal/color.h"

namespace oxtel::host::terminal {

// Frames "|", "/", "-", "\" every 75 ms, drawn by a background thread as
// prefix, frame (in the frame colour, subject to the colour decision),
// suffix, the note (after a blank, when there is one) and one blank. Each frame first erases the
// previous one with backspaces, blanks and backspaces again, one of each per display column as the
// table printer measures them (calculateStringWidth).
//
// Thread safety: drawing, stopping and the text setters are serialised by one
// lock, so a frame shows either the old or the new suffix. Start, Stop and
// SetColor belong to one thread (the command thread).
class Spinner {
 public:
  // Draws to file descriptor `fd` (which must outlive the spinner) only when
  // `draws` is true; when false every operation is silent and no thread is
  // ever started. Starts stopped, white, with empty prefix and suffix.
  Spinner(int fd, bool draws);
  // Stops (erasing the frame) and waits for the drawing thread to end.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Sets the frame colour by name (black, red, green, yellow, blue, magenta,
  // cyan, white) and restarts the spinner, so it is running afterwards.
  // An unknown name changes nothing.
  void SetColor(std::string_view color);
  void SetPrefix(std::string prefix);
  void SetSuffix(std::string suffix);
  // A passing remark drawn after the suffix and a blank ("retrying in 2 s:
  // 503", say); "" for none. Kept apart from the suffix, so that the flows
  // that change the suffix neither see nor erase it.
  void SetNote(std::string note);

  // Begins drawing at once; no effect when already running.
  void Start();
  // Erases the frame line and ends the drawing thread. The thread is woken
  // from its pause, so this never waits out the interval. No effect when
  // stopped.
  void Stop();
  bool Running() const;

  // Writes `text` to the spinner's output when it draws; nothing otherwise.
  void WriteRaw(std::string_view text);

 private:
  void Loop();
  void EraseLocked();

  const int fd_;
  const bool draws_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool active_ = false;
  Color color_ = kWhite;
  std::string prefix_;
  std::string suffix_;
  std::string note_;
  std::size_t drawnColumns_ = 0;  // of the frame now on screen
  std::thread thread_;
};

// Where a run draws its progress (the spinner and, on its line, a
// download's progress): on standard output (`stdout_fd`) when it is a
// terminal; else on standard error (`stderr_fd`) when that is one, so that a
// run whose output goes to a file still shows it; else nowhere.
struct ProgressPlace {
  int fd = -1;
  bool draws = false;
};
ProgressPlace ChooseProgressPlace(bool stdout_is_terminal, int stdout_fd, bool stderr_is_terminal,
                                  int stderr_fd);

// Stops `spinner`, then blanks its line: "\r", 47 blanks, "\r", leaving the
// cursor at the line's start. Writes nothing when the spinner does not draw.
void spinnerSlowStop(Spinner& spinner);

}  // namespace oxtel::host::terminal
