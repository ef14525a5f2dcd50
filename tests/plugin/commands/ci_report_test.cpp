/*
 * Checks how a list of problems is rendered as GitHub workflow commands, as a SARIF log and as a
 * JUnit report. Problems() feeds the same four problems to the three renderings, and the
 * expectations go by position, so its order matters. The SARIF log goes through ExpectSarif210 for
 * its general shape before exact values are compared. The JUnit text is first parsed by XmlReader
 * into a tree of Element, so a report that is not well formed fails before its contents are looked
 * at.
 */
#include "plugin/commands/ci_report.h"

#include <gtest/gtest.h>

#include <map>

#include "support/english_messages.h"

namespace oxtel::plugin::commands {
namespace {

using Json = nlohmann::ordered_json;
using Severity = Problem::Severity;

class CiReportTest : public oxtel::testing::EnglishMessagesTest {};

// A located error in a file whose name needs escaping, an error the service
// placed nowhere we could find, a located warning whose text breaks lines,
// and a parse error with no keyword.
std::vector<Problem> Problems() {
  // A problem without a message is described by its keyword and path, as in "type at /info/title";
  // one with a message shows that instead. A severity left out counts as an error, so this list
  // holds three errors and one warning.
  return {
      {.keyword = "type",
       .path = "/info/title",
       .location = openapi::Location{"my specs/a,b.yaml", "/info/title", 3, 10}},
      {.keyword = "required", .path = "/openapi"},
      {.severity = Severity::kWarning,
       .message = "100% <sure>\nreally",
       .path = "paths",
       .location = openapi::Location{"my specs/a,b.yaml", "/paths", 4, 8}},
      {.message = "bad & \x01 worse"},
  };
}

TEST_F(CiReportTest, FormatsAreKnownByName) {
  EXPECT_EQ(ParseReportFormat("github"), ReportFormat::kGithub);
  EXPECT_EQ(ParseReportFormat("sarif"), ReportFormat::kSarif);
  EXPECT_EQ(ParseReportFormat("junit"), ReportFormat::kJunit);
  // Names match by exact case, and an unknown or empty name gives nullopt, not a default format.
  EXPECT_EQ(ParseReportFormat("SARIF"), std::nullopt);
  EXPECT_EQ(ParseReportFormat(""), std::nullopt);
}

TEST_F(CiReportTest, GithubGivesOneEscapedWorkflowCommandPerProblem) {
  // A comma separates the properties of a workflow command, so the one in the file name becomes
  // %2C while the space stays. In the message the percent sign becomes %25 and the line break %0A,
  // which keeps each command on one line.
  EXPECT_EQ(GithubReport(Problems()),
            "::error file=my specs/a%2Cb.yaml,line=3,col=10::type at /info/title\n"
            "::error::required at /openapi\n"
            "::warning file=my specs/a%2Cb.yaml,line=4,col=8::100%25 <sure>%0Areally\n"
            "::error::bad & \x01 worse\n");
}

// The parts of the SARIF 2.1.0 schema that a log of ours must meet: the
// required properties, their types and enumerations, and the minimums.
void ExpectSarif210(const Json& log) {
  // A failed ASSERT leaves only this function; the calling test goes on to its own checks.
  ASSERT_TRUE(log.is_object());
  for (const auto& [key, value] : log.items()) {
    EXPECT_TRUE(key == "$schema" || key == "version" || key == "runs" ||
                key == "inlineExternalProperties" || key == "properties")
        << key;
  }
  EXPECT_EQ(log.value("version", ""), "2.1.0");
  ASSERT_TRUE(log.contains("runs") && log["runs"].is_array());
  for (const Json& run : log["runs"]) {
    ASSERT_TRUE(run.contains("tool") && run["tool"].contains("driver"));
    EXPECT_TRUE(run["tool"]["driver"]["name"].is_string());
    // The log is const, and the const operator[] of nlohmann::json needs the key to exist, so
    // optional properties are looked up with contains first.
    if (run["tool"]["driver"].contains("version")) {
      EXPECT_TRUE(run["tool"]["driver"]["version"].is_string());
    }
    if (run.contains("columnKind")) {
      EXPECT_TRUE(run["columnKind"] == "utf16CodeUnits" ||
                  run["columnKind"] == "unicodeCodePoints");
    }
    if (!run.contains("results")) continue;
    ASSERT_TRUE(run["results"].is_array());
    for (const Json& result : run["results"]) {
      ASSERT_TRUE(result.contains("message"));
      EXPECT_TRUE(result["message"]["text"].is_string()) << result;
      if (result.contains("level")) {
        const std::string level = result["level"];
        EXPECT_TRUE(level == "none" || level == "note" || level == "warning" || level == "error");
      }
      if (result.contains("ruleId")) {
        EXPECT_TRUE(result["ruleId"].is_string());
      }
      if (!result.contains("locations")) continue;
      ASSERT_TRUE(result["locations"].is_array());
      for (const Json& location : result["locations"]) {
        const Json& physical = location["physicalLocation"];
        ASSERT_TRUE(physical.is_object()) << location;
        EXPECT_TRUE(physical["artifactLocation"]["uri"].is_string()) << location;
        if (!physical.contains("region")) continue;
        // A region may be missing, but one that is there must have both positions, counted from 1.
        for (const char* key : {"startLine", "startColumn"}) {
          EXPECT_TRUE(physical["region"][key].is_number_integer()) << location;
          EXPECT_GE(physical["region"][key].get<int>(), 1) << location;
        }
      }
    }
  }
}

TEST_F(CiReportTest, SarifIsOneRunWithAResultPerProblem) {
  const Json log = SarifLog(Problems(), "0.1.21");
  ExpectSarif210(log);
  ASSERT_EQ(log["runs"].size(), 1u);
  const Json& run = log["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "oxtel-sdk-gen");
  EXPECT_EQ(run["tool"]["driver"]["version"], "0.1.21");
  EXPECT_EQ(run["columnKind"], "unicodeCodePoints");
  // Fatal, because the checks below index results 0 to 3.
  ASSERT_EQ(run["results"].size(), 4u);
  const Json& first = run["results"][0];
  EXPECT_EQ(first["ruleId"], "type");
  EXPECT_EQ(first["level"], "error");
  EXPECT_EQ(first["message"]["text"], "type at /info/title");
  // The path is a URI here, so the space becomes %20 and the comma stays, the reverse of the
  // GitHub form.
  EXPECT_EQ(first["locations"][0]["physicalLocation"],
            Json::parse(R"({"artifactLocation": {"uri": "my%20specs/a,b.yaml"},)"
                        R"( "region": {"startLine": 3, "startColumn": 10}})"));
  EXPECT_FALSE(run["results"][1].contains("locations"));
  EXPECT_EQ(run["results"][2]["level"], "warning");
  EXPECT_FALSE(run["results"][2].contains("ruleId"));
  EXPECT_FALSE(run["results"][3].contains("ruleId"));

  // An absolute URL keeps its scheme, port and slashes; only the space in it is encoded.
  const Json url = SarifLog(
      {{.keyword = "type", .location = openapi::Location{"http://localhost:8/a b.yaml", "", 1, 1}}},
      "1");
  EXPECT_EQ(
      url["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
      "http://localhost:8/a%20b.yaml");
  // No problems at all must still give a log of valid shape.
  ExpectSarif210(SarifLog({}, "1"));
}

// A small XML 1.0 reader for the report: elements, attributes in quotes,
// the five predefined entities and numeric references, text; anything else
// is not well formed.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<Element> children;
  // Character data directly inside the element, joined across its children: "x" before a child and
  // "y" after it give "xy".
  std::string text;
};

class XmlReader {
 public:
  // Only a view is kept, so the text must outlive the reader; the Element returned owns its
  // strings and may outlive both.
  explicit XmlReader(std::string_view text) : text_(text) {}

  // Reads an optional declaration, one root element and white space around it. Anything left after
  // the root, such as a second root, gives nullopt. The position is not reset, so a reader serves
  // for one call.
  std::optional<Element> Document() {
    if (text_.starts_with("<?xml")) {
      const std::size_t end = text_.find("?>");
      if (end == std::string_view::npos) return std::nullopt;
      i_ = end + 2;
    }
    Space();
    auto root = ElementAt();
    Space();
    if (!root || i_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  // Reads one element from its opening bracket to the end of its closing tag, calling itself for
  // each child. A failure does not restore the position, so nullopt is passed up through every
  // level and ends the whole read.
  std::optional<Element> ElementAt() {
    if (!Eat('<')) return std::nullopt;
    Element element;
    element.name = Name();
    if (element.name.empty()) return std::nullopt;
    for (;;) {
      Space();
      if (Eat('/')) return Eat('>') ? std::optional(element) : std::nullopt;
      if (Eat('>')) break;
      const std::string name = Name();
      Space();
      if (name.empty() || !Eat('=')) return std::nullopt;
      Space();
      // At the end of the text this is 0, which is no quote, so a tag cut short is refused.
      const char quote = i_ < text_.size() ? text_[i_] : 0;
      if (quote != '"' && quote != '\'') return std::nullopt;
      ++i_;
      auto value = Chars(quote);
      // Chars stops before the quote or at the end of the text; Eat tells the two apart. A
      // repeated attribute is not well formed.
      if (!value || !Eat(quote) || element.attributes.contains(name)) return std::nullopt;
      element.attributes[name] = *value;
    }
    for (;;) {
      // If the text ends before the closing tag, Chars returns normally at the end, and ElementAt
      // then finds no bracket to eat, so the unclosed element is refused.
      auto chars = Chars('<');
      if (!chars) return std::nullopt;
      element.text += *chars;
      if (text_.substr(i_, 2) == "</") break;
      auto child = ElementAt();
      if (!child) return std::nullopt;
      element.children.push_back(std::move(*child));
    }
    i_ += 2;
    // With b opened inside a and only a closed, the inner call reads the name "a" here, which is
    // not "b", and fails.
    if (Name() != element.name) return std::nullopt;
    Space();
    if (!Eat('>')) return std::nullopt;
    return element;
  }

  // Character data up to `stop`, references resolved; no "<" or "&" alone
  // and no character XML 1.0 forbids.
  std::optional<std::string> Chars(char stop) {
    std::string out;
    while (i_ < text_.size() && text_[i_] != stop) {
      const auto c = static_cast<unsigned char>(text_[i_]);
      // Reached only for attribute values: in element text this character is `stop` and ends the
      // loop.
      if (c == '<') return std::nullopt;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
      if (c != '&') {
        out += text_[i_++];
        continue;
      }
      const std::size_t end = text_.find(';', i_);
      if (end == std::string_view::npos) return std::nullopt;
      // The part between "&" and ";": "amp" for an escaped ampersand. A lone "&" fails either for
      // want of a ";" or because what precedes the next one is no known reference.
      const std::string_view ref = text_.substr(i_ + 1, end - i_ - 1);
      static const std::map<std::string_view, char> kNamed = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      if (const auto named = kNamed.find(ref); named != kNamed.end()) {
        out += named->second;
      } else if (ref.starts_with('#') && ref.size() > 1) {
        // Numeric references stay unresolved, so a comparison with this text must expect them in
        // their written form.
        out += "&" + std::string(ref) + ";";  // kept as written
      } else {
        return std::nullopt;
      }
      i_ = end + 1;
    }
    return out;
  }

  // Gives an empty string, without moving, where no name starts; the callers treat that as an
  // error.
  std::string Name() {
    const std::size_t start = i_;
    // The cast is needed because isalnum is undefined for negative values, which bytes above 0x7F
    // are where char is signed.
    while (i_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[i_])) ||
                                 text_[i_] == '-' || text_[i_] == '_' || text_[i_] == ':')) {
      ++i_;
    }
    return std::string(text_.substr(start, i_ - start));
  }

  // Moves on only when the character matches, so a caller can try another one after a false.
  bool Eat(char c) {
    if (i_ >= text_.size() || text_[i_] != c) return false;
    ++i_;
    return true;
  }

  void Space() {
    while (i_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[i_]))) ++i_;
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

TEST_F(CiReportTest, JunitIsWellFormedXmlWithAFailurePerError) {
  // The reader is tried first on one good and two bad texts, since one that accepted anything
  // would prove nothing about the report.
  EXPECT_EQ(XmlReader("<a><b x='1'/></a>").Document()->children.size(), 1u);
  EXPECT_EQ(XmlReader("<a>&</a>").Document(), std::nullopt);
  EXPECT_EQ(XmlReader("<a><b></a>").Document(), std::nullopt);

  const std::string report = JunitReport(Problems(), "./my specs/a,b.yaml");
  const std::optional<Element> suite = XmlReader(report).Document();
  ASSERT_TRUE(suite) << report;
  EXPECT_EQ(suite->name, "testsuite");
  EXPECT_EQ(suite->attributes.at("name"), "oxtel-sdk-gen validate");
  // The whole validation is a single test case, so the count stays 1 while the failures count the
  // three errors; the warning is no failure.
  EXPECT_EQ(suite->attributes.at("tests"), "1");
  EXPECT_EQ(suite->attributes.at("failures"), "3");
  ASSERT_EQ(suite->children.size(), 1u);
  const Element& testcase = suite->children[0];
  EXPECT_EQ(testcase.name, "testcase");
  EXPECT_EQ(testcase.attributes.at("name"), "./my specs/a,b.yaml");
  std::vector<std::string> failures;
  std::string out;
  for (const Element& child : testcase.children) {
    if (child.name == "failure") {
      failures.push_back(child.attributes.at("message") + " | " + child.text);
    } else if (child.name == "system-out") {
      out = child.text;
    }
  }
  // The control character arrives as U+FFFD, because XML 1.0 forbids it and Chars would refuse the
  // report. An error with no location has an empty body, hence nothing after the bar.
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "type at /info/title | my specs/a,b.yaml:3:10",
                          "required at /openapi | ",
                          "bad & \uFFFD worse | ",
                      }));
  // Warnings go to system-out, with location and severity, so they do not fail the test case.
  EXPECT_EQ(out, "my specs/a,b.yaml:4:8: warning: 100% <sure>\nreally\n");

  const std::optional<Element> passed = XmlReader(JunitReport({}, "-")).Document();
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->attributes.at("failures"), "0");
  ASSERT_EQ(passed->children.size(), 1u);
  // With no problems the test case is still there, and having no children marks it as passed.
  EXPECT_TRUE(passed->children[0].children.empty());
}

}  // namespace
}  // namespace oxtel::plugin::commands
