#include "host/cirrova/terminal/color.h"

#include <re2/re2.h>

namespace oxtel::host::terminal {

bool TerminalSupportsColors = false;

namespace {

using ColorizeFunction = std::string (*)(std::string_view message, Color color, bool bold);

std::string ansiColorize(std::string_view message, Color color, bool bold) {
  std::string out;
  out.reserve(message.size() + 14);
  out += "\x1b[";
  out += bold ? '1' : '0';
  out += ';';
  out += std::to_string(color);
  out += 'm';
  out += message;
  out += "\x1b[0m";
  return out;
}

std::string plainColorize(std::string_view message, Color, bool) { return std::string(message); }

// Chosen by InitColorSupport. Start-up writes it before other threads exist,
// so reading it without a lock is safe.
ColorizeFunction colorize = plainColorize;

const RE2& decolorizerRegex() {
  // The "|" inside the class is deliberate: the host's pattern accepts it.
  // Latin-1 keeps the match byte-wise, so invalid UTF-8 around a sequence
  // cannot hide it.
  static const RE2 pattern(R"(\x1B\[([0-9]{1,2}(;[0-9]{1,2})?)?[m|K])", RE2::Latin1);
  return pattern;
}

}  // namespace

bool ColorsEnabled(const util::Environment& env, bool terminal) {
  const auto setting = env.Get("CIRROVA_COLOR");
  if (setting == "false") return false;
  if (setting == "true") return true;
  // Without a word to this host, the conventions other command-line programs
  // share. A force variable is usually set for one run (a CI log, a pager
  // that shows colours) and so beats the standing preferences below.
  const std::string force = env.Value("CLICOLOR_FORCE");
  if (!env.Value("FORCE_COLOR").empty() || (!force.empty() && force != "0")) return true;
  if (!env.Value("NO_COLOR").empty() || env.Value("CLICOLOR") == "0" ||
      env.Value("TERM") == "dumb") {
    return false;
  }
  return terminal;
}

void InitColorSupport(const util::Environment& env) {
  colorize = ColorsEnabled(env, TerminalSupportsColors) ? ansiColorize : plainColorize;
}

std::string Colorize(std::string_view message, Color color) {
  return colorize(message, color, false);
}

std::string ColorizeBold(std::string_view message, Color color) {
  return colorize(message, color, true);
}

std::string HeaderColor(std::string_view message) { return ColorizeBold(message, kHeader); }
std::string CommandColor(std::string_view message) { return ColorizeBold(message, kYellow); }
std::string FailureColor(std::string_view message) { return ColorizeBold(message, kRed); }
std::string SuccessColor(std::string_view message) { return ColorizeBold(message, kGreen); }
std::string PromptColor(std::string_view message) { return ColorizeBold(message, kCyan); }
std::string TableContentHeaderColor(std::string_view message) {
  return ColorizeBold(message, kCyan);
}
std::string WarningColor(std::string_view message) { return ColorizeBold(message, kMagenta); }

std::string Decolorize(std::string_view message) {
  std::string text(message);
  RE2::GlobalReplace(&text, decolorizerRegex(), "");
  return text;
}

}  // namespace oxtel::host::terminal
