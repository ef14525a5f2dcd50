// Colours of terminal output: ANSI escape sequences around message
// fragments, switched on or off once per run, and their removal again.
#pragma once

#include <string>
#include <string_view>

#include "util/environment.h"

namespace oxtel::host::terminal {

// An ANSI SGR foreground code (31 red ... 37 white; 38 is used for headers).
using Color = int;

inline constexpr Color kRed = 31;
inline constexpr Color kGreen = 32;
inline constexpr Color kYellow = 33;
inline constexpr Color kBlue = 34;
inline constexpr Color kMagenta = 35;
inline constexpr Color kCyan = 36;
inline constexpr Color kWhite = 37;
inline constexpr Color kHeader = 38;

// Whether standard output is a terminal. Process-wide: set by start-up before
// any other thread exists and only read afterwards. False until set.
extern bool TerminalSupportsColors;

// Whether output is coloured, from the environment snapshot `env` and whether
// standard output is a terminal (`terminal`). The first rule that applies
// decides:
//  1. CIRROVA_COLOR exactly "true" (on) or "false" (off); any other value,
//     upper-case TRUE included, counts as unset;
//  2. FORCE_COLOR not empty, or CLICOLOR_FORCE not empty and not "0": on, in
//     pipes and files too;
//  3. NO_COLOR not empty, CLICOLOR exactly "0", or TERM exactly "dumb": off;
//  4. otherwise on exactly when `terminal` holds.
bool ColorsEnabled(const util::Environment& env, bool terminal);

// Chooses, from ColorsEnabled(env, TerminalSupportsColors), whether the colour functions below
// write escape sequences or return their message unchanged. Called once by each start-up of the
// program (before other threads exist); until it is first called, colours are off. Not thread-safe
// against concurrent colouring.
void InitColorSupport(const util::Environment& env);

// `message` in `color`, not bold: ESC "[0;<color>m" message ESC "[0m" when
// colours are on, else `message` itself.
std::string Colorize(std::string_view message, Color color);
// As Colorize, with the bold flag: ESC "[1;<color>m" message ESC "[0m".
std::string ColorizeBold(std::string_view message, Color color);

// The named colours of the host's output, all bold.
std::string HeaderColor(std::string_view message);              // 38
std::string CommandColor(std::string_view message);             // 33 yellow
std::string FailureColor(std::string_view message);             // 31 red
std::string SuccessColor(std::string_view message);             // 32 green
std::string PromptColor(std::string_view message);              // 36 cyan
std::string TableContentHeaderColor(std::string_view message);  // 36 cyan
std::string WarningColor(std::string_view message);             // 35 magenta

// `message` without the escape sequences that the functions above produce:
// every match of ESC "[" ( d{1,2} ( ";" d{1,2} )? )? [m|K] is removed,
// whether or not colours are on.
std::string Decolorize(std::string_view message);

}  // namespace oxtel::host::terminal
