/*
 * Turns the body of a service answer into a flat list of problems, ties them to places in the
 * document and renders them as text. The answer's JSON is decoded into private records whose
 * strings are then moved into the problems. Locating is a separate step that fills in each
 * problem's location, and it has to run before the lines are made, because a problem without a
 * location gets no line. No state is kept between calls.
 */
#include "plugin/commands/validate_problems.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "plugin/i18n/i18n.h"
#include "util/json_decode.h"
#include "util/json_record.h"
#include "util/strings.h"

namespace oxtel::plugin::commands {
namespace {

using i18n::T;

// The answer's records as far as problems go: a warning may carry a path.
struct AnswerError {
  std::optional<std::string> Path;
  std::string Keyword;
};
// The `type_identity` argument only selects the overload, so the member table is had without an
// AnswerError object; the records below do the same.
constexpr auto JsonMembers(std::type_identity<AnswerError>) {
  return std::tuple{json::Bind("path", &AnswerError::Path),
                    json::Bind("keyword", &AnswerError::Keyword)};
}
struct AnswerWarning {
  std::string Message;
  std::optional<std::string> Path;
};
constexpr auto JsonMembers(std::type_identity<AnswerWarning>) {
  return std::tuple{json::Bind("message", &AnswerWarning::Message),
                    json::Bind("path", &AnswerWarning::Path)};
}
struct AnswerDetails {
  std::vector<AnswerError> Errors;
  std::vector<AnswerWarning> Warnings;
};
constexpr auto JsonMembers(std::type_identity<AnswerDetails>) {
  return std::tuple{json::Bind("errors", &AnswerDetails::Errors),
                    json::Bind("warnings", &AnswerDetails::Warnings)};
}
struct Answer {
  AnswerDetails Details;
};
constexpr auto JsonMembers(std::type_identity<Answer>) {
  return std::tuple{json::Bind("details", &Answer::Details)};
}
struct AnswerParseError {
  std::string Code;
  std::string Field;
  std::string Message;
};
constexpr auto JsonMembers(std::type_identity<AnswerParseError>) {
  return std::tuple{json::Bind("code", &AnswerParseError::Code),
                    json::Bind("field", &AnswerParseError::Field),
                    json::Bind("message", &AnswerParseError::Message)};
}
struct ParseAnswer {
  std::vector<AnswerParseError> Errors;
};
constexpr auto JsonMembers(std::type_identity<ParseAnswer>) {
  return std::tuple{json::Bind("errors", &ParseAnswer::Errors)};
}

// Lets later code test for a value alone: an absent member and an empty string both end up as
// none.
std::optional<std::string> NoneIfEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::vector<Problem> ProblemsOfAnswer(long status, std::string_view body) {
  std::vector<Problem> problems;
  if (status == 200) {
    Answer answer;
    // The records are read only after a successful decode, so a body that fails gives an empty
    // list, not a partial one.
    if (!json::DecodeJson(body, answer)) return problems;
    for (AnswerError& e : answer.Details.Errors) {
      problems.push_back({.severity = Problem::Severity::kError,
                          .keyword = NoneIfEmpty(std::move(e.Keyword)),
                          .path = std::move(e.Path)});
    }
    // Warnings follow the errors. The path is moved without NoneIfEmpty, so an empty path stays a
    // path and is still looked up.
    for (AnswerWarning& w : answer.Details.Warnings) {
      problems.push_back({.severity = Problem::Severity::kWarning,
                          .message = NoneIfEmpty(std::move(w.Message)),
                          .path = std::move(w.Path)});
    }
  } else if (status == 400) {
    // A 400 body has its errors at the top level: the code becomes the keyword and the field the
    // path, where an empty field means no path.
    ParseAnswer answer;
    if (!json::DecodeJson(body, answer)) return problems;
    for (AnswerParseError& e : answer.Errors) {
      problems.push_back({.severity = Problem::Severity::kError,
                          .keyword = NoneIfEmpty(std::move(e.Code)),
                          .message = NoneIfEmpty(std::move(e.Message)),
                          .path = NoneIfEmpty(std::move(e.Field))});
    }
  }
  return problems;
}

void LocateProblems(std::vector<Problem>& problems, openapi::Locator& locator) {
  std::vector<std::string> paths;
  // Runs parallel to `paths`: if only problems 0 and 2 have a path, entry 1 points to problem 2.
  // The pointers hold because `problems` is not resized here.
  std::vector<Problem*> placed;
  for (Problem& problem : problems) {
    if (!problem.path) continue;
    paths.push_back(*problem.path);
    placed.push_back(&problem);
  }
  if (paths.empty()) return;
  std::vector<std::optional<openapi::Location>> found = locator.Locate(paths);
  // Bounded by both sizes, so a shorter result leaves the remaining problems without a location.
  for (std::size_t i = 0; i < placed.size() && i < found.size(); ++i) {
    placed[i]->location = std::move(found[i]);
  }
}

std::string ProblemText(const Problem& problem) {
  if (problem.severity == Problem::Severity::kWarning) return problem.message.value_or("");
  if (!problem.keyword) return problem.message.value_or("");
  // The located pointer wins over the answer's path. Keyword "required" at "/info" reads "required
  // at /info"; the message of an error with a keyword is not shown.
  const std::optional<std::string> pointer =
      problem.location ? std::optional<std::string>(problem.location->pointer) : problem.path;
  if (!pointer) return *problem.keyword;
  return T("{{.Keyword}} at {{.Pointer}}", {{"Keyword", *problem.keyword}, {"Pointer", *pointer}});
}

std::string ProblemLine(const Problem& problem) {
  if (!problem.location) return "";
  const openapi::Location& at = *problem.location;
  return T(problem.severity == Problem::Severity::kError
               ? "{{.File}}:{{.Line}}:{{.Column}}: error: {{.Problem}}"
               : "{{.File}}:{{.Line}}:{{.Column}}: warning: {{.Problem}}",
           {{"File", at.file},
            {"Line", std::to_string(at.line)},
            {"Column", std::to_string(at.column)},
            {"Problem", ProblemText(problem)}});
}

std::string ProblemLines(const std::vector<Problem>& problems) {
  std::string lines;
  std::size_t shown = 0;
  std::size_t more = 0;
  // One pass per severity puts the errors first and keeps the given order within each; both passes
  // share the one limit.
  for (const Problem::Severity severity :
       {Problem::Severity::kError, Problem::Severity::kWarning}) {
    for (const Problem& problem : problems) {
      if (problem.severity != severity || !problem.location) continue;
      // Counting goes on past the limit, so three located problems too many end in "... and 3
      // more".
      if (shown == kMaxProblemLines) {
        ++more;
        continue;
      }
      ++shown;
      // Cleaned before the line break is added, so the break itself does not pass through
      // SafeText.
      lines += util::SafeText(ProblemLine(problem));
      lines += '\n';
    }
  }
  if (more > 0) lines += T("... and {{.Count}} more", {{"Count", std::to_string(more)}}) + "\n";
  return lines;
}

}  // namespace oxtel::plugin::commands
