// The problems of a verdict of the generator service: the errors and
// warnings its answer lists, where each lies in the user's own files, and
// the lines that the text output shows for them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/openapi/locator.h"

namespace oxtel::plugin::commands {

struct Problem {
  enum class Severity { kError, kWarning };
  Severity severity = Severity::kError;
  // The rule an error broke ("required"); none for a warning.
  std::optional<std::string> keyword{};
  // A warning's text, or a parse error's; none for the errors of a verdict.
  std::optional<std::string> message{};
  // Where the service says the problem is, as it wrote it; none when it
  // names no place.
  std::optional<std::string> path{};
  // Where that is in the user's files, when it could be found.
  std::optional<openapi::Location> location{};
};

// The problems of the service's answer (`status` and `body`), in the order
// it lists them, errors first: the errors ("path", "keyword") and warnings
// ("message", and "path" when the record carries one) of a 200; the parse
// errors of a 400 ("code" as the keyword, "message", "field" as the path).
// Keywords, messages and fields the service left empty count as none; an
// error's or warning's path is none only when absent ("" names the whole
// document). Nothing for any other answer or a body that does not decode.
std::vector<Problem> ProblemsOfAnswer(long status, std::string_view body);

// Fills the location of each problem that has a path, all through one call
// of `locator`; nothing is read when no problem has a path.
void LocateProblems(std::vector<Problem>& problems, openapi::Locator& locator);

// The words of a problem, as reports show them: "KEYWORD at POINTER" for an
// error (the pointer of its place in its file, or else the service's path;
// the keyword alone without either; a parse error's message without a
// keyword), its message for a warning. Not made safe to print.
std::string ProblemText(const Problem& problem);

// The line of one located problem (no line feed): "FILE:LINE:COLUMN: error:
// TEXT" or "FILE:LINE:COLUMN: warning: TEXT" (TEXT as ProblemText gives it),
// translated but not made safe to print; "" without a location.
std::string ProblemLine(const Problem& problem);

// At most this many problem lines follow a verdict.
inline constexpr std::size_t kMaxProblemLines = 50;

// The lines the text output prints after the verdict, each ending in a line
// feed: "FILE:LINE:COLUMN: error: KEYWORD at POINTER" or "FILE:LINE:COLUMN:
// warning: MESSAGE" for each located problem, errors first, then warnings,
// each in the service's order; at most `kMaxProblemLines`, then
// "... and N more". Problems without a location have no line. Translated and
// made safe to print.
std::string ProblemLines(const std::vector<Problem>& problems);

}  // namespace oxtel::plugin::commands
