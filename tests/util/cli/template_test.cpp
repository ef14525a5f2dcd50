/*
 * Renders small templates against a sample value and compares the text or the error message. A
 * failure comes back as a value with a message and is not thrown, so the tables check for success
 * or failure before they read the result.
 */
#include "util/cli/template.h"

#include <gtest/gtest.h>

namespace oxtel::util::cli {
namespace {

// Holds text, a list and a record, with empty forms of the first two, because blocks treat empty
// values differently. The tabs and <&> show that text is written unchanged.
TemplateValue Sample() {
  return TemplateValue::Record({
      {"Name", "gen"},
      {"Empty", ""},
      {"None", TemplateValue::List({})},
      {"Flags", TemplateValue::TextList({"--a\tA", "--b value\tB"})},
      {"Inner", TemplateValue::Record({{"Title", "t<&>"}})},
      {"Groups",
       TemplateValue::List({
           TemplateValue::Record({{"Label", "x"}, {"Items", TemplateValue::TextList({"1", "2"})}}),
           TemplateValue::Record({{"Label", "y"}, {"Items", TemplateValue::List({})}}),
       })},
  });
}

// Inside with and range the dot is the chosen value or the current item. For the groups, x writes
// its items as 12, while y has an empty list, so its with block is skipped and "y=;" remains. A
// list written directly gets brackets and spaces.
TEST(RenderTemplateTest, RendersTheSubset) {
  const struct {
    const char* templ;
    const char* want;
  } cases[] = {
      {"plain {not an action} }}", "plain {not an action} }}"},
      {"[{{.Name}}]", "[gen]"},
      {"{{ .Name }}", "gen"},
      {"{{.Inner.Title}}", "t<&>"},  // written raw, no escaping
      {"{{with .Name}}<{{.}}>{{end}}", "<gen>"},
      {"a{{with .Empty}}<{{.}}>{{end}}b", "ab"},
      {"a{{with .None}}<{{.}}>{{end}}b", "ab"},
      {"{{with .Inner}}{{.Title}}{{end}}", "t<&>"},
      {"{{range .Flags}}({{.}}){{end}}", "(--a\tA)(--b value\tB)"},
      {"{{range .None}}x{{end}}", ""},
      {"{{with .Flags}}O:{{range .}} {{.}};{{end}}{{end}}", "O: --a\tA; --b value\tB;"},
      {"{{range .Groups}}{{.Label}}={{with .Items}}{{range .}}{{.}}{{end}}{{end}};{{end}}",
       "x=12;y=;"},
      {"{{.Flags}}", "[--a\tA --b value\tB]"},
  };
  for (const auto& c : cases) {
    auto out = RenderTemplate(c.templ, Sample());
    // Ends the test on an error, since the next line dereferences the result.
    ASSERT_TRUE(out.has_value()) << c.templ << ": " << out.error().message;
    EXPECT_EQ(*out, c.want) << c.templ;
  }
}

// The top value itself may be text, and an empty one skips the with block just as an empty field
// does.
TEST(RenderTemplateTest, DotCanBeAPlainText) {
  EXPECT_EQ(RenderTemplate("{{with .}}<{{.}}>{{end}}", TemplateValue("x")).value(), "<x>");
  EXPECT_EQ(RenderTemplate("{{with .}}<{{.}}>{{end}}", TemplateValue("")).value(), "");
}

TEST(RenderTemplateTest, ReportsErrorsWithTheirLine) {
  const struct {
    const char* templ;
    const char* error;
  } cases[] = {
      {"{{.Missing}}", "template: line 1: unknown field \"Missing\""},
      {"\n\n{{.Name.Sub}}", "template: line 3: can't evaluate field Sub in a text"},
      {"{{.Flags.X}}", "template: line 1: can't evaluate field X in a list"},
      {"x\n{{with .Name}}", "template: line 2: unclosed {{with}}"},
      {"{{range .Flags}}{{with .}}{{end}}", "template: line 1: unclosed {{range}}"},
      {"{{end}}", "template: line 1: unexpected {{end}}"},
      {"a\n{{.Name", "template: line 2: unclosed action"},
      {"{{if .Name}}x{{end}}", "template: line 1: unknown action {{if .Name}}"},
      {"{{}}", "template: line 1: unknown action {{}}"},
      {"{{.Na-me}}", "template: line 1: unknown action {{.Na-me}}"},
      {"{{with}}{{end}}", "template: line 1: unknown action {{with}}"},
      {"{{range .Name}}{{end}}", "template: line 1: range can't iterate over a text or record"},
      {"{{.Inner}}", "template: line 1: can't write a record"},
  };
  for (const auto& c : cases) {
    auto out = RenderTemplate(c.templ, Sample());
    ASSERT_FALSE(out.has_value()) << c.templ;
    EXPECT_EQ(out.error().message, c.error) << c.templ;
  }
}

TEST(RenderTemplateTest, SkippedBlocksAreNotEvaluatedButAreParsed) {
  // A field that exists only in non-empty values must not fail when skipped.
  EXPECT_EQ(RenderTemplate("{{with .Empty}}{{.Missing}}{{end}}", Sample()).value(), "");
  // The second {{end}} closes nothing, an error of form that is found whatever the values are.
  EXPECT_FALSE(RenderTemplate("{{with .Empty}}{{end}}{{end}}", Sample()).has_value());
}

}  // namespace
}  // namespace oxtel::util::cli
