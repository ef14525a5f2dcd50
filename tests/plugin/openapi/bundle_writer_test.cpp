/*
 * Checks byte for byte the JSON text that BundleWriter gives for a plain value, for content merged
 * with the members beside a reference, and for a root with values placed in its sections. A
 * replacement is tied to the Json node handed to Replace, so the tests pass nodes of the very tree
 * they write afterwards. It serves one write: writing the same tree again must give plain dump
 * output. The expected strings also fix member order, which follows the order of insertion.
 */
#include "plugin/openapi/bundle_writer.h"

#include <string>

#include <gtest/gtest.h>

namespace oxtel::plugin::openapi {
namespace {

// The yardstick for untouched values: compact, non-ASCII characters left as they are, and invalid
// UTF-8 turned into U+FFFD. The default error handler would throw on such bytes instead.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(BundleWriterTest, WritesWhatDumpWrites) {
  const Json value = Json::parse(R"({"a \"q\"\n": [1, -2, 3.25, 1e300, true, null, {}, []],
      "caf\u00e9 \u2028": {"nested": {"x": "tab\there", "ctl": "\u0001"}}, "": ""})");
  BundleWriter writer;
  EXPECT_EQ(writer.Write(value), dump(value));
  Json invalid = Json::object();
  // The literal is in two pieces because b is a hex digit and would otherwise be read as part of
  // the \xff escape.
  invalid["bad"] = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(writer.Write(invalid), dump(invalid));
}

TEST(BundleWriterTest, AReplacedValueIsWrittenAsItsTextOnce) {
  const Json value = Json::parse(R"({"keep": [1, {"$ref": "x.yaml"}], "other": 2})");
  BundleWriter writer;
  writer.Replace(value["keep"][1], R"({"copied":true})");
  EXPECT_EQ(writer.Write(value), R"({"keep":[1,{"copied":true}],"other":2})");
  EXPECT_EQ(writer.Write(value), dump(value));
}

TEST(BundleWriterTest, MergesTheMembersBesideAReference) {
  const Json content = Json::parse(R"({"a": 1, "b": 2, "c": 3})");
  const Json reference = Json::parse(R"({"z": 26, "$ref": "x.yaml", "b": {"$ref": "y.yaml"}})");
  BundleWriter writer;
  writer.Replace(reference["b"], R"("copied")");
  // Content sets the order: b keeps its second place but takes the reference's value, here its
  // replacement text; z is new and goes last; $ref is dropped.
  EXPECT_EQ(writer.WriteMerged(content, reference), R"({"a":1,"b":"copied","c":3,"z":26})");
}

// Content that was itself a reference, written already, takes the members
// beside the reference that led to it all the same.
TEST(BundleWriterTest, MergesIntoContentWrittenAlready) {
  const Json content = Json::parse(R"({"$ref": "c.yaml"})");
  const Json alone = Json::parse(R"({"$ref": "b.yaml"})");
  const Json beside = Json::parse(R"({"$ref": "b.yaml", "note": "outer"})");
  BundleWriter writer;
  writer.Replace(content, R"({"text":"c"})");
  EXPECT_EQ(writer.WriteMerged(content, alone), R"({"text":"c"})");
  // The merge above used up the text, so it has to be registered again.
  writer.Replace(content, R"({"text":"c"})");
  EXPECT_EQ(writer.WriteMerged(content, beside), R"({"text":"c","note":"outer"})");
  EXPECT_EQ(writer.Write(content), dump(content));
}

// A text that stands for a value left out must not outlive it: another
// value made later at the same address would be written as that text.
TEST(BundleWriterTest, WhatIsLeftOutIsForgotten) {
  const Json content = Json::parse(R"({"a": {"$ref": "x.yaml"}})");
  const Json reference = Json::parse(R"({"$ref": "c.yaml", "a": 1, "b": {"$ref": "y.yaml"}})");
  const Json text = "a text";
  BundleWriter writer;
  writer.Replace(content["a"], R"("copied a")");
  // The reference's own a wins, so "copied a" is not written, yet the next line shows it is gone.
  // No text was registered for b, so its $ref stays.
  EXPECT_EQ(writer.WriteMerged(content, reference), R"({"a":1,"b":{"$ref":"y.yaml"}})");
  EXPECT_EQ(writer.Write(content), dump(content));
  writer.Replace(reference["b"], R"("copied b")");
  // A string has no members to merge into, so everything beside the reference is left out, b and
  // its text included.
  EXPECT_EQ(writer.WriteMerged(text, reference), R"("a text")");
  EXPECT_EQ(writer.Write(reference), dump(reference));
}

// With swagger false the sections sit under components, which is added at the end if absent; with
// true they sit at the top level. A components or section value that is not an object is replaced
// where it stands, as "odd" is before z.
TEST(BundleWriterTest, PlacesValuesAtTheEndOfTheRootsSections) {
  const struct {
    const char* root;
    bool swagger;
    const char* written;
  } cases[] = {
      {R"({"openapi": "3.0.3", "components": {"schemas": {"A": 1}, "x": 0}, "paths": {}})", false,
       R"({"openapi":"3.0.3","components":{"schemas":{"A":1,"B":{"b":1}},"x":0,)"
       R"("responses":{"R":{"r":1}}},"paths":{}})"},
      {R"({"openapi": "3.0.3"})", false,
       R"({"openapi":"3.0.3","components":{"schemas":{"B":{"b":1}},"responses":{"R":{"r":1}}}})"},
      {R"({"openapi": "3.0.3", "components": "odd", "z": 1})", false,
       R"({"openapi":"3.0.3","components":{"schemas":{"B":{"b":1}},"responses":{"R":{"r":1}}},)"
       R"("z":1})"},
      {R"({"openapi": "3.0.3", "components": {"schemas": [], "responses": {}}})", false,
       R"({"openapi":"3.0.3","components":{"schemas":{"B":{"b":1}},"responses":{"R":{"r":1}}}})"},
      {R"({"swagger": "2.0", "schemas": {"A": 1}})", true,
       R"({"swagger":"2.0","schemas":{"A":1,"B":{"b":1}},"responses":{"R":{"r":1}}})"},
  };
  for (const auto& c : cases) {
    BundleWriter writer;
    writer.Place("schemas", "B", R"({"b":1})");
    writer.Place("responses", "R", R"({"r":1})");
    EXPECT_EQ(writer.WriteRoot(Json::parse(c.root), c.swagger), c.written) << c.root;
  }
  BundleWriter notAnObject;
  notAnObject.Place("schemas", "B", "{}");
  // A root that is not an object has nowhere to put sections, so it is written unchanged.
  EXPECT_EQ(notAnObject.WriteRoot(Json::parse("[1]"), false), "[1]");
  BundleWriter nothingPlaced;
  const Json root = Json::parse(R"({"openapi": "3.0.3", "paths": {}})");
  EXPECT_EQ(nothingPlaced.WriteRoot(root, false), dump(root));
}

}  // namespace
}  // namespace oxtel::plugin::openapi
