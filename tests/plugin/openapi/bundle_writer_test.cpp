#include "plugin/openapi/bundle_writer.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace oxtel::plugin::openapi {
namespace {

// Room for any bundle of these tests.
constexpr std::uintmax_t kAmple = std::uintmax_t{1} << 20;

// The expected text: no indentation, UTF-8 left unescaped, and broken UTF-8 replaced by U+FFFD.
// Under the default strict handler dump would throw on the broken strings used here.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(BundleWriterTest, WritesWhatDumpWrites) {
  const Json value = Json::parse(R"({"a \"q\"\n": [1, -2, 3.25, 1e300, true, null, {}, []],
      "caf\u00e9 \u2028": {"nested": {"x": "tab\there", "ctl": "\u0001"}}, "": ""})");
  BundleWriter writer(kAmple);
  EXPECT_EQ(writer.Write(value), dump(value));
  Json invalid = Json::object();
  // The literal is split because a hex escape takes as many digits as follow: \xffb would be one
  // escape, not two characters.
  invalid["bad"] = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(writer.Write(invalid), dump(invalid));
}

// Each kind of scalar, each byte that needs an escape, and the ways UTF-8
// can be broken, spelled as Json::dump spells them.
TEST(BundleWriterTest, WritesEveryScalarAsDumpDoes) {
  Json values = Json::array();
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // After the valid multi-byte sequences come lead bytes cut off by the end of the string, an
  // overlong slash (c0 af), the surrogate D800 (ed a0 80), a code point past 10FFFF (f4 90 80 80)
  // and stray continuation bytes. In the last string only c3 may be replaced: the parenthesis
  // after it has to survive and the newline still be escaped.
  for (const std::string& text :
       {std::string(), controls, std::string("\x7f \" \\ / ~"), std::string("plain text"),
        std::string("caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x90\xb1"), std::string("\xc3"),
        std::string("\xe2\x80"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
        std::string("\xf4\x90\x80\x80"),
        std::string("a\x80\x80"
                    "b\xff\xfe"),
        std::string("\xc3(\n")}) {
    values.push_back(text);
  }
  for (const Json& number :
       {Json(0), Json(-1), Json(INT64_MIN), Json(INT64_MAX), Json(UINT64_MAX), Json(0.0),
        Json(-0.0), Json(1.5), Json(1e-7), Json(1e21), Json(123456789.125), Json(3.0)}) {
    values.push_back(number);
  }
  values.push_back(true);
  values.push_back(false);
  values.push_back(nullptr);
  BundleWriter writer(kAmple);
  for (const Json& value : values) EXPECT_EQ(writer.Write(value), dump(value)) << dump(value);
  Json named = Json::object();
  for (const Json& value : values) {
    if (value.is_string()) named[value.get<std::string>()] = 1;
  }
  EXPECT_EQ(writer.Write(named), dump(named));
}

TEST(BundleWriterTest, AReplacedValueIsWrittenAsItsTextOnce) {
  const Json value = Json::parse(R"({"keep": [1, {"$ref": "x.yaml"}], "other": 2})");
  BundleWriter writer(kAmple);
  // The text is tied to this very node, so the argument has to be the element inside the tree that
  // is written, not an equal copy.
  writer.Replace(value["keep"][1], R"({"copied":true})");
  EXPECT_EQ(writer.Write(value), R"({"keep":[1,{"copied":true}],"other":2})");
  EXPECT_EQ(writer.Write(value), dump(value));
}

TEST(BundleWriterTest, MergesTheMembersBesideAReference) {
  const Json content = Json::parse(R"({"a": 1, "b": 2, "c": 3})");
  const Json reference = Json::parse(R"({"z": 26, "$ref": "x.yaml", "b": {"$ref": "y.yaml"}})");
  BundleWriter writer(kAmple);
  writer.Replace(reference["b"], R"("copied")");
  // The reference's b wins but stands where content had b, between a and c. z is new and goes to
  // the end, and $ref itself is dropped.
  EXPECT_EQ(writer.WriteMerged(content, reference), R"({"a":1,"b":"copied","c":3,"z":26})");
}

// Content that was itself a reference, written already, takes the members
// beside the reference that led to it all the same.
TEST(BundleWriterTest, MergesIntoContentWrittenAlready) {
  const Json content = Json::parse(R"({"$ref": "c.yaml"})");
  const Json alone = Json::parse(R"({"$ref": "b.yaml"})");
  const Json beside = Json::parse(R"({"$ref": "b.yaml", "note": "outer"})");
  BundleWriter writer(kAmple);
  writer.Replace(content, R"({"text":"c"})");
  EXPECT_EQ(writer.WriteMerged(content, alone), R"({"text":"c"})");
  // The merge above used the text up, so it has to be registered again.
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
  BundleWriter writer(kAmple);
  writer.Replace(content["a"], R"("copied a")");
  // The reference's a replaces content's, so the text for content["a"] is not written, yet the
  // merge has to drop it; the next write shows the $ref again.
  EXPECT_EQ(writer.WriteMerged(content, reference), R"({"a":1,"b":{"$ref":"y.yaml"}})");
  EXPECT_EQ(writer.Write(content), dump(content));
  writer.Replace(reference["b"], R"("copied b")");
  // A string has no members to merge with, so what stands beside $ref is left out, and the text
  // for b with it.
  EXPECT_EQ(writer.WriteMerged(text, reference), R"("a text")");
  EXPECT_EQ(writer.Write(reference), dump(reference));
}

TEST(BundleWriterTest, PlacesValuesAtTheEndOfTheRootsSections) {
  // B and R are placed in each root. A section that is an object gets the value after its own
  // members (B after A); a missing one is appended, under components or, with swagger set, to the
  // root itself. Where components or schemas is something else, such as "odd" or [], an object
  // takes over its position and the old value is gone.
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
    BundleWriter writer(kAmple);
    writer.Place("schemas", "B", R"({"b":1})");
    writer.Place("responses", "R", R"({"r":1})");
    EXPECT_EQ(writer.WriteRoot(Json::parse(c.root), c.swagger, "r").value_or(""), c.written)
        << c.root;
  }
  BundleWriter notAnObject(kAmple);
  notAnObject.Place("schemas", "B", "{}");
  EXPECT_EQ(notAnObject.WriteRoot(Json::parse("[1]"), false, "r").value_or(""), "[1]");
  BundleWriter nothingPlaced(kAmple);
  const Json root = Json::parse(R"({"openapi": "3.0.3", "paths": {}})");
  EXPECT_EQ(nothingPlaced.WriteRoot(root, false, "r").value_or(""), dump(root));
}

// Places are written in the order they were reserved, whatever the order
// they were filled in, across blocks: a text larger than a block, and the
// texts after it.
TEST(BundleWriterTest, WritesPlacesInTheOrderReserved) {
  const std::string large(std::size_t{3} << 20, 'x');
  BundleWriter writer(std::uintmax_t{16} << 20);
  const std::size_t outer = writer.Reserve("schemas", "Outer");
  const std::size_t inner = writer.Reserve("schemas", "Inner");
  const std::size_t response = writer.Reserve("responses", "R");
  const std::size_t big = writer.Reserve("schemas", "Big");
  // The trees passed to Fill are temporaries that end with each statement, so their text has to be
  // made during the call, not in WriteRoot.
  writer.Fill(inner, Json::parse(R"({"i": 1})"));
  writer.Fill(big, Json(large));
  writer.Fill(response, Json::parse(R"({"r": [true]})"));
  writer.Fill(outer, Json::parse(R"({"o": {"$ref": "#/components/schemas/Inner"}})"));
  EXPECT_EQ(writer.WriteRoot(Json::parse(R"({"openapi": "3.0.3"})"), false, "r").value_or(""),
            R"({"openapi":"3.0.3","components":{"schemas":{"Outer":{"o":{"$ref":)"
            R"("#/components/schemas/Inner"}},"Inner":{"i":1},"Big":")" +
                large + R"("},"responses":{"R":{"r":[true]}}}})");
}

// A text counts when it is written, not again where it is used, and no more
// once it is left out. Past the bound every text is "null" and the root
// fails.
TEST(BundleWriterTest, CountsEachByteOnceAndIsFullPastItsBound) {
  const Json root = Json::parse(R"({"a": {"$ref": "x.yaml"}, "b": {"$ref": "y.yaml"}})");
  const Json leftOut = Json::parse(R"({"$ref": "z.yaml"})");
  const std::string a = R"({"text":"0123456789"})";
  // {"a":…,"b":…} around the two texts, and "components" for the placed one.
  const std::string bundle =
      R"({"a":)" + a + R"(,"b":{"y":1},"components":{"schemas":{"S":{"s":1}}}})";
  // The bundle is 78 bytes long: it just fits the first bound and exceeds the second by one.
  for (const std::uintmax_t bound : {bundle.size(), bundle.size() - 1}) {
    BundleWriter writer(bound);
    writer.Replace(root["a"], writer.Write(Json::parse(a)));
    writer.Replace(root["b"], writer.Write(Json::parse(R"({"y": 1})")));
    writer.Place("schemas", "S", writer.Write(Json::parse(R"({"s": 1})")));
    // This text is 32 bytes. With the 35 of the three before it the writer stands at 67, under
    // both bounds; Forget takes it back to 35, and the root's remaining 43 bytes make 78. Were the
    // 32 still counted, the first case would reach 110 and fail.
    writer.Replace(leftOut, writer.Write(Json::parse(R"({"left": "out", "of": "the bundle"})")));
    writer.Forget(leftOut);
    const auto written = writer.WriteRoot(root, false, "root.yaml");
    if (bound == bundle.size()) {
      EXPECT_EQ(written.value_or(""), bundle);
      continue;
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message,
              "The document 'root.yaml' cannot be bundled: the bundle would exceed " +
                  std::to_string(bound) + " bytes");
    EXPECT_EQ(writer.Room("root.yaml").error().message, written.error().message);
    EXPECT_EQ(writer.Write(Json::parse(R"({"any": "value"})")), "null");
  }
  // {"a":1} takes 7 of the 8 bytes; a second one would need 14, so it comes back as null and Room
  // fails from then on.
  BundleWriter small(8);
  EXPECT_EQ(small.Write(Json::parse(R"({"a": 1})")), R"({"a":1})");
  EXPECT_TRUE(small.Room("r").has_value());
  EXPECT_EQ(small.Write(Json::parse(R"({"a": 1})")), "null");
  EXPECT_FALSE(small.Room("r").has_value());
  EXPECT_EQ(small.WriteMerged(Json::parse(R"({"a": 1})"), Json::parse(R"({"$ref": "x"})")), "null");
}

}  // namespace
}  // namespace oxtel::plugin::openapi
