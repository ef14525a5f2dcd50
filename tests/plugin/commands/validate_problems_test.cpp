/*
 * Checks how the service's answer becomes a list of problems and how that list is printed. A raw
 * status and body go through ProblemsOfAnswer, LocateProblems then fills in positions using a
 * Locator that gets the document text from a callback, and ProblemLines prints what was placed.
 * Locating has to come between the other two, since a problem without a location gets no line.
 */
#include "plugin/commands/validate_problems.h"

#include <gtest/gtest.h>

#include "support/english_messages.h"

namespace oxtel::plugin::commands {
namespace {

using Severity = Problem::Severity;

class ValidateProblemsTest : public oxtel::testing::EnglishMessagesTest {};

// What a problem is, in one line, for comparing lists.
std::string Show(const Problem& p) {
  // An absent value shows as a bare - and a present one in quotes, so an empty path and a missing
  // path compare as different.
  const auto text = [](const std::optional<std::string>& t) { return t ? "'" + *t + "'" : "-"; };
  return std::string(p.severity == Severity::kError ? "E" : "W") + " " + text(p.keyword) + " " +
         text(p.message) + " " + text(p.path);
}

TEST_F(ValidateProblemsTest, TheAnswerGivesItsErrorsThenItsWarningsInItsOrder) {
  struct Case {
    long status;
    std::string body;
    std::vector<std::string> problems;
  };
  // The first body lists its warnings before its errors, yet the errors must come out first. In
  // the 400 shape, code becomes the keyword and field the path. A null list, a 500 and a body that
  // is not JSON give no problems.
  const Case cases[] = {
      {200,
       R"({"status": "FAIL", "details": {"warnings": [{"message": "no id"},)"
       R"( {"message": "deprecated", "path": "/paths/~1a"}],)"
       R"( "errors": [{"path": "/info", "keyword": "required"}, {"path": "", "keyword": "type"},)"
       R"( {"keyword": "x"}]}})",
       {"E 'required' - '/info'", "E 'type' - ''", "E 'x' - -", "W - 'no id' -",
        "W - 'deprecated' '/paths/~1a'"}},
      {200,
       R"({"status": "PASS", "details": {"errors": null, "warnings": [{"message": "w"}]}})",
       {"W - 'w' -"}},
      {400,
       R"({"message": "bad", "errors": [{"code": "E1", "field": "paths", "message": "missing"},)"
       R"( {"message": "unreadable"}]})",
       {"E 'E1' 'missing' 'paths'", "E - 'unreadable' -"}},
      {500, R"({"message": "boom"})", {}},
      {200, "not json", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    for (const Problem& p : ProblemsOfAnswer(c.status, c.body)) shown.push_back(Show(p));
    EXPECT_EQ(shown, c.problems) << c.body;
  }
}

TEST_F(ValidateProblemsTest, LocatedProblemsGetOneLineEachAfterTheVerdict) {
  int reads = 0;
  openapi::Locator locator(
      {.file = "api.yaml", .text = [&reads]() -> std::optional<std::string_view> {
         ++reads;
         return std::string_view("openapi: 3.0.3\ninfo:\n  title: 5\npaths: {}\n");
       }});
  std::vector<Problem> problems = ProblemsOfAnswer(
      200,
      R"({"status": "FAIL", "details": {"errors": [)"
      R"({"path": "/info/title", "keyword": "type"}, {"path": "/info/version", "keyword": "required"},)"
      R"({"path": "#/paths", "keyword": "min\u001b[2J"}],)"
      R"("warnings": [{"message": "no operations", "path": "paths"}, {"message": "unplaced"}]}})");
  LocateProblems(problems, locator);
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(problems.size(), 5u);
  // The value 5 follows two spaces, "title:" and one more space on the third line, hence column
  // 10.
  EXPECT_EQ(problems[0].location, (openapi::Location{"api.yaml", "/info/title", 3, 10}));
  EXPECT_EQ(problems[1].location, std::nullopt);
  EXPECT_EQ(ProblemText(problems[1]), "required at /info/version");
  EXPECT_EQ(ProblemText(problems[3]), "no operations");
  // The two problems without a location are left out. The escape character in the keyword comes
  // out as U+FFFD, and #/paths and paths resolve to the same place.
  EXPECT_EQ(ProblemLines(problems),
            "api.yaml:3:10: error: type at /info/title\n"
            "api.yaml:4:8: error: min\uFFFD[2J at /paths\n"
            "api.yaml:4:8: warning: no operations\n");
}

TEST_F(ValidateProblemsTest, NothingIsReadWithoutAPathAndLinesStopAtFifty) {
  int reads = 0;
  openapi::Locator locator({.file = "-", .text = [&reads]() -> std::optional<std::string_view> {
                              ++reads;
                              return std::string_view("[]");
                            }});
  std::vector<Problem> unplaced =
      ProblemsOfAnswer(200, R"({"status": "PASS", "details": {"warnings": [{"message": "w"}]}})");
  LocateProblems(unplaced, locator);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(ProblemLines(unplaced), "");

  std::vector<Problem> many(53, Problem{.keyword = "type", .path = ""});
  for (Problem& p : many) p.location = openapi::Location{"-", "", 1, 1};
  many.push_back(Problem{.keyword = "unplaced"});
  const std::string lines = ProblemLines(many);
  // Fifty problem lines and one closing line make 51. The remainder counts located problems only:
  // 53 - 50 = 3, without the unplaced one added last.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 51);
  EXPECT_TRUE(lines.starts_with("-:1:1: error: type at \n")) << lines;
  EXPECT_TRUE(lines.ends_with("-:1:1: error: type at \n... and 3 more\n")) << lines;
}

}  // namespace
}  // namespace oxtel::plugin::commands
