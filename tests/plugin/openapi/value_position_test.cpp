/*
 * Checks that one lookup for many JSON pointers gives the one-based line and column where each
 * value starts, in JSON and in YAML. Every test hands a text and a table of pointers to one
 * helper, which splits the pointers, asks once and compares the answers by index. A pointer that
 * leads nowhere, or past the point where the text breaks, has to give std::nullopt.
 */
#include "plugin/openapi/value_position.h"

#include <gtest/gtest.h>

#include "plugin/openapi/json_pointer.h"

namespace oxtel::plugin::openapi {
namespace {

struct Case {
  const char* pointer;
  std::optional<TextPosition> at;
};

// Finds all `cases` in `text` in one call, as the locator asks.
void ExpectPositions(std::string_view text, const std::vector<Case>& cases) {
  std::vector<std::vector<std::string>> pointers;
  // The pointers in a table must be well formed, as the split result is dereferenced without a
  // check.
  for (const Case& c : cases) pointers.push_back(*pointerSegments(c.pointer));
  const auto found = FindValuePositions(text, pointers);
  ASSERT_EQ(found.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(found[i], cases[i].at) << cases[i].pointer << " in\n" << text;
  }
}

TEST(ValuePositionTest, JsonValuesStartWhereTheirFirstCharacterIs) {
  // "é" and "ü" are two bytes each, one column each; the key "a/b" is
  // written with an escape.
  const std::string text =
      "{\n"
      "  \"paths\": {\"/pets\": {\"get\": {\"x\": 1}}},\n"
      "  \"t\\u00e9\\\"st\": [10, {\"k\": \"ü\"}, [true]],\n"
      "  \"info\": {\"title\": \"äé\", \"version\": null},\n"
      "  \"a\\/b\": \"v\", \"dup\": 1, \"dup\": 2\n"
      "}\n";
  ExpectPositions(text, {
                            {"", TextPosition{1, 1}},
                            {"/paths", TextPosition{2, 12}},
                            {"/paths/~1pets/get", TextPosition{2, 30}},
                            {"/paths/~1pets/get/x", TextPosition{2, 36}},
                            {"/té\"st/0", TextPosition{3, 19}},
                            {"/té\"st/1/k", TextPosition{3, 29}},
                            {"/té\"st/2/0", TextPosition{3, 36}},
                            {"/info/version", TextPosition{4, 38}},
                            {"/a~1b", TextPosition{5, 11}},
                            {"/dup", TextPosition{5, 33}},
                            {"/paths/~1cats", std::nullopt},
                            {"/té\"st/3", std::nullopt},
                            {"/té\"st/01", std::nullopt},
                            {"/info/title/x", std::nullopt},
                        });
}

TEST(ValuePositionTest, YamlValuesStartAtTheParsersMarks) {
  const std::string text =
      "openapi: 3.0.3\n"
      "paths:\n"
      "  /pets:\n"
      "    get:\n"
      "      responses:\n"
      "        '200': {description: \"ok\", content: {}}\n"
      "tags:\n"
      "  - name: ä\n"
      "    x: 'unclosed\n"  // breaks the stream at its end
      "after: 1\n";
  ExpectPositions(text, {
                            {"/openapi", TextPosition{1, 10}},
                            {"/paths/~1pets/get/responses", TextPosition{6, 9}},
                            {"/paths/~1pets/get/responses/200/description", TextPosition{6, 30}},
                            {"/tags/0/name", TextPosition{8, 11}},
                            {"/tags/0", TextPosition{8, 5}},
                            {"/paths/~1pets/post", std::nullopt},
                            {"/after", std::nullopt},
                        });
}

TEST(ValuePositionTest, YamlAliasesAndDuplicateKeys) {
  const std::string text =
      "base: &b {type: string}\n"
      "ref: *b\n"
      "k: 1\n"
      "k:  \"é\u00e9\"\n"
      "flow: [a, {b: c}]\n";
  // An alias is not followed: /ref is the asterisk at 2:6, and /ref/type finds nothing although
  // /base/type exists.
  ExpectPositions(text, {
                            {"/base/type", TextPosition{1, 17}},
                            {"/ref", TextPosition{2, 6}},
                            {"/ref/type", std::nullopt},
                            {"/k", TextPosition{4, 5}},
                            {"/flow/1/b", TextPosition{5, 15}},
                        });
}

// Starts like JSON, yet is YAML: read as YAML.
TEST(ValuePositionTest, FlowYamlThatIsNoJsonIsReadAsYaml) {
  ExpectPositions("{a: [1, {b: c}]}\n", {{"/a/1/b", TextPosition{1, 13}}});
  ExpectPositions("[\"x\", 'y']", {{"/1", TextPosition{1, 7}}});
}

TEST(ValuePositionTest, BrokenTextGivesWhatPrecedesTheBreak) {
  ExpectPositions("", {{"/a", std::nullopt}});
  ExpectPositions("{\"a\": [1, 2", {{"/a/0", TextPosition{1, 8}}, {"/b", std::nullopt}});
}

}  // namespace
}  // namespace oxtel::plugin::openapi
