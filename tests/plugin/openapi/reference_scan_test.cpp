#include "plugin/openapi/reference_scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "util/json_decode.h"
#include "util/os/file_system.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::string_literals;

// Whether a parsed document holds a "$ref" text that does not start with "#".
bool HoldsExternalReference(const Json& value) {
  if (value.is_object()) {
    for (const auto& member : value.items()) {
      if (member.key() == "$ref" && member.value().is_string() &&
          !member.value().get<std::string>().starts_with('#')) {
        return true;
      }
      if (HoldsExternalReference(member.value())) return true;
    }
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      if (HoldsExternalReference(item)) return true;
    }
  }
  return false;
}

struct Case {
  const char* name;
  std::string text;
  bool maybe;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"json internal", R"({"a": {"$ref": "#/components/schemas/A"}, "b": {"$ref" : "#/x"}})",
       false},
      {"json external", R"({"a": {"$ref": "other.json#/A"}})", true},
      {"json no reference", R"({"openapi": "3.0.3", "paths": {}})", false},
      {"json escaped dollar", R"({"a": {"\u0024ref": "other.json"}})", true},
      {"json escape inside the key", R"({"a": {"$r\u0065f": "other.json"}})", true},
      {"json escaped value", R"({"a": {"$ref": "\u0023/x"}})", true},
      {"json empty reference", R"({"a": {"$ref": ""}})", true},
      {"json reference as a text", R"({"description": "set $ref to a file"})", true},
      {"json other escapes", R"({"d": "a\"b\\c\n\u00e9", "$ref": "#/a"})", false},
      {"yaml internal", "a:\n  $ref: '#/components/schemas/A'\nb: {$ref: \"#/x\"}\n", false},
      {"yaml value on the next line", "a:\n  $ref:\n    '#/x'\n", false},
      {"yaml plain external", "a:\n  $ref: other.yaml\n", true},
      {"yaml quoted external", "a:\n  '$ref': 'other.yaml#/A'\n", true},
      {"yaml comment after the colon", "a:\n  $ref: # c\n    '#/x'\n", true},
      {"yaml anchored key used through an alias", "a: {&k $ref: '#/x'}\nb: {*k : other.yaml}\n",
       true},
      {"yaml tagged and anchored key", "a: {!!str &k $ref: '#/x'}\nb: {*k : other.yaml}\n", true},
      {"yaml tagged key", "a: {!!str $ref: '#/x'}\n", false},
      {"yaml anchored key whose verbatim tag holds a comma",
       "a: {&k !<tag:yaml.org,2002:str> \"$ref\": '#/x'}\nb: {*k : ./other.yaml#/X}\n", true},
      {"yaml anchor right after a flow comma", "a: {x: 1,&k $ref: '#/x'}\nb: {*k : o.yaml}\n",
       true},
      {"yaml alias of an internal reference", "a: &x {$ref: '#/b'}\nc: *x\n", true},
      {"yaml anchors without any reference", "a: &x {b: 1}\nc: *x\n", false},
      {"json ampersands and asterisks in texts",
       R"({"d": "a=1&b=2 & **bold** * x", "$ref": "#/a"})", false},
      {"yaml escaped dollar", "a: {\"\\x24ref\": other.yaml}\n", true},
      {"yaml long escaped dollar", "a: {\"\\U00000024ref\": other.yaml}\n", true},
      {"yaml escaped line break in the key", "a:\n  ? \"$re\\\n    f\"\n  : other.yaml\n", true},
      {"yaml alias value", "x: &v other.yaml\na: {$ref: *v}\n", true},
      {"yaml reference in a comment", "# $ref: other.yaml\nopenapi: 3.0.3\n", true},
      {"utf-16", "\xff\xfe{\0}\0"s, true},
      {"longer key", R"({"$refs": "#/x"})", true},
  };
  return cases;
}

bool ScanInPieces(const std::string& text, std::size_t piece) {
  ReferenceScan scan;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    scan.Feed(std::string_view(text).substr(at, piece));
  }
  return scan.Finish();
}

TEST(ReferenceScanTest, SaysMaybeForEveryWayOfWritingAReferenceToAnotherDocument) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(mayHoldExternalReference(c.text), c.maybe) << c.name;
    // Never "none" for a document that holds one, as a parser reads it.
    auto parsed = json::ParseJson(c.text);
    if (!parsed) parsed = json::ParseYaml(c.text);
    if (parsed && HoldsExternalReference(*parsed)) {
      EXPECT_TRUE(c.maybe) << c.name;
    }
  }
}

TEST(ReferenceScanTest, GivesTheSameAnswerWhereverThePiecesSplitTheText) {
  // The filler puts the cases behind the window a piece keeps.
  const std::string filler = "# " + std::string(3 * ReferenceScan::kMaxGap, 'x') + "\n";
  for (const Case& c : Cases()) {
    for (const std::string& text : {c.text, filler + c.text, filler + c.text + "\n" + filler}) {
      const bool whole = mayHoldExternalReference(text);
      for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4099}}) {
        EXPECT_EQ(ScanInPieces(text, piece), whole) << c.name << " in pieces of " << piece;
      }
    }
  }
}

TEST(ReferenceScanTest, LongGapsCountAsMaybeAndAnchorsFarAwayToo) {
  const std::string gap(ReferenceScan::kMaxGap + 1, ' ');
  EXPECT_TRUE(mayHoldExternalReference("{\"$ref\":" + gap + "\"#/x\"}"));
  EXPECT_FALSE(mayHoldExternalReference("{\"$ref\":" + gap.substr(1) + "\"#/x\"}"));
  const std::string far = "a: {$ref: '#/x'}\n" + std::string(3 * ReferenceScan::kMaxGap, '\n');
  EXPECT_FALSE(mayHoldExternalReference(far + "b: 1\n"));
  EXPECT_TRUE(mayHoldExternalReference(far + "b: *a\n"));
  EXPECT_TRUE(ScanInPieces(far + "b: *a\n", 7));
}

TEST(ReferenceScanTest, ReadsAFileInPieces) {
  testing::TempDir dir;
  const std::string body(3 << 20, ' ');
  for (const auto& [tail, maybe] : std::vector<std::pair<std::string, bool>>{
           {R"({"$ref": "#/x"})", false}, {R"({"$ref": "b.json"})", true}}) {
    const auto path = testing::WriteFile(dir.path() / "doc.json", body + tail);
    const auto file = util::os::Files().Open(path, {});
    ASSERT_TRUE(file);
    const auto scanned = fileMayHoldExternalReference(*file);
    ASSERT_TRUE(scanned.has_value()) << scanned.error().message;
    EXPECT_EQ(*scanned, maybe) << tail;
  }
}

}  // namespace
}  // namespace oxtel::plugin::openapi
