/*
 * Pins down how ParseYaml turns YAML text into ordered JSON: the types of scalars, the order of
 * keys, anchors and merge keys, streams of several documents, and the limits on depth and alias
 * growth. The tests of values go through Parse, while those of refusals and budgets call ParseYaml
 * themselves and look at the error.
 */
#include "util/yaml_decode.h"

#include <string>

#include <gtest/gtest.h>

namespace oxtel::json {
namespace {

using Json = nlohmann::ordered_json;

// A failed parse is recorded and gives null, so the caller's comparison still runs instead of
// reading a missing value.
Json Parse(const std::string& text) {
  auto parsed = ParseYaml(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message;
  return parsed ? *parsed : Json();
}

TEST(YamlDecode, PlainScalarsTakeTheirTypeQuotedOnesStayTexts) {
  const struct {
    const char* yaml;
    Json expected;
  } cases[] = {
      {"v: ~", nullptr},
      {"v:", nullptr},
      {"v: Null", nullptr},
      {"v: TRUE", true},
      {"v: false", false},
      {"v: yes", "yes"},
      {"v: 200", 200},
      {"v: -12", -12},
      {"v: 0x1F", 31},
      {"v: 0o17", 15},
      {"v: 18446744073709551615", 18446744073709551615ull},
      {"v: 1.5", 1.5},
      {"v: +2.5e3", 2500.0},
      {"v: .5", 0.5},
      {"v: .inf", ".inf"},
      {"v: 1.0.0", "1.0.0"},
      {"v: '200'", "200"},
      {"v: \"true\"", "true"},
      {"v: !!str 12", "12"},
      // "!" alone, the non-specific tag, makes a scalar a text too.
      {"v: ! 12", "12"},
      {"v: ! true", "true"},
      {"v: ! ~", "~"},
      {"v: [! 1.5, 2]", Json::array({"1.5", 2})},
      {"v: |\n  two\n  lines\n", "two\nlines\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.yaml)["v"], c.expected) << c.yaml;
  }
}

TEST(YamlDecode, KeepsKeyOrderAndTurnsScalarKeysIntoTexts) {
  const Json value = Parse("responses:\n  404: {a: 1}\n  200: [x, 2]\n  true: 3\n");
  // Comparing the dumped text checks the order too: 404 stays before 200.
  EXPECT_EQ(value.dump(), R"({"responses":{"404":{"a":1},"200":["x",2],"true":3}})");
}

TEST(YamlDecode, AliasesCopyAnchorsAndMergeKeysFillMissingMembers) {
  const Json value = Parse(
      "base: &base {type: object, required: [id]}\n"
      "copy: *base\n"
      "extended:\n  <<: *base\n  type: array\n"
      "both:\n  <<: [*base, {extra: 1}]\n");
  EXPECT_EQ(value["copy"], value["base"]);
  // The member "type" keeps the place it had in the merged mapping but takes the value written
  // beside the merge key.
  EXPECT_EQ(value["extended"].dump(), R"({"type":"array","required":["id"]})");
  EXPECT_EQ(value["both"].dump(), R"({"type":"object","required":["id"],"extra":1})");
}

TEST(YamlDecode, OnlyTheFirstDocumentCountsButTheStreamMustParse) {
  EXPECT_EQ(Parse("a: 1\n---\nb: 2\n").dump(), R"({"a":1})");
  EXPECT_EQ(Parse(""), Json());
  EXPECT_FALSE(ParseYaml("a: 1\n---\nb: [\n").has_value());
}

TEST(YamlDecode, RefusesWhatCannotBeJsonOrWouldGrowWithoutBound) {
  const auto error = [](const std::string& text) {
    auto parsed = ParseYaml(text);
    return parsed ? std::string("parsed") : parsed.error().message;
  };
  EXPECT_EQ(error("? [a, b]\n: 1\n"),
            "invalid YAML at line 1, column 3: a mapping key must be a scalar");
  EXPECT_EQ(error("a: *nowhere\n"), "invalid YAML at line 1, column 4: unknown anchor");
  EXPECT_NE(error("a: [\n").find("invalid YAML at line 2"), std::string::npos) << error("a: [\n");
  EXPECT_EQ(error("a: &x 1\n<<: *x\n"),
            "invalid YAML at line 2, column 5: a merge key takes a mapping or a list of mappings");

  // One bracket more than the limit: 513 when it is the 512 that the message names.
  std::string deep(static_cast<std::size_t>(kMaxJsonDepth) + 1, '[');
  EXPECT_NE(error(deep).find("nested deeper than 512 levels"), std::string::npos);

  // Each level doubles the values: 2^30 in the last one.
  std::string laughs = "l0: &l0 [x, x]\n";
  // The text is only 31 short lines, so a limit on the input size would not catch it.
  for (int i = 1; i <= 30; ++i) {
    laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" +
              std::to_string(i - 1) + ", *l" + std::to_string(i - 1) + "]\n";
  }
  EXPECT_NE(error(laughs).find("aliases expand to more than 1000000 values"), std::string::npos)
      << error(laughs);
}

// One budget bounds the bytes that aliases copy in every stream parsed with
// it: each stream here stays below it alone, the two together do not.
TEST(YamlDecode, AliasBytesComeOutOfOneBudgetSharedByTheStreamsParsedWithIt) {
  const std::string big(std::size_t{64} << 10, 'x');  // 65,537 bytes a copy
  std::string text = "a: &a " + big + "\nb: [*a";
  for (int i = 1; i < 10; ++i) text += ", *a";
  text += "]\n";
  AliasBudget budget(std::size_t{1} << 20);
  // Ten aliases copy 655,370 bytes, which leaves 393,206 of the 1,048,576.
  const auto first = ParseYaml(text, budget);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ((*first)["b"].size(), 10u);
  EXPECT_FALSE(budget.spent());
  const auto second = ParseYaml(text, budget);
  ASSERT_FALSE(second.has_value());
  // Five more copies take 327,685 bytes and the sixth would bring that to 393,222, 16 too many.
  // The sixth alias starts at column 5 + 5 * 4 = 25.
  EXPECT_EQ(second.error().message,
            "invalid YAML at line 2, column 25: aliases expand to more than 1 MiB");
  EXPECT_TRUE(budget.spent());

  // Keys count too, and a mapping counts what it holds.
  AliasBudget small(std::size_t{200} << 10);
  // Four keys of 65,537 bytes make 262,148, above the 204,800 allowed. The blank before each colon
  // ends the alias name, which could otherwise take the colon in.
  EXPECT_FALSE(
      ParseYaml("k: &k " + big + "\nm: {*k : 1, *k : 2, *k : 3, *k : 4}\n", small).has_value());
  AliasBudget mappings(std::size_t{200} << 10);
  // The long text is a key inside the anchored mapping, so each alias of the mapping must be
  // charged for it.
  EXPECT_FALSE(ParseYaml("m: &m {" + big + ": 1}\nn: [*m, *m, *m, *m]\n", mappings).has_value());
}

}  // namespace
}  // namespace oxtel::json
