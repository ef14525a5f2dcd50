#include "util/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json_record.h"

namespace oxtel::util {
namespace {

TEST(JsonWriterTest, EscapesTextsAsTheHostToolsDo) {
  std::string out;
  AppendJsonString(out, "a<b>&\"\\\n\t\r\b\f\x01\x7f\xe2\x80\xa8 \xc3\xa7 \xff");
  EXPECT_EQ(out,
            "\"a\\u003cb\\u003e\\u0026\\\"\\\\\\n\\t\\r\\b\\f\\u0001\x7f\\u2028 \xc3\xa7 "
            "\\ufffd\"");
}

// C1 controls (a CSI or NEL from a peer's text would act on a terminal) are
// escaped; the characters around them are not.
TEST(JsonWriterTest, EscapesC1Controls) {
  const std::pair<const char*, const char*> cases[] = {
      {"\xc2\x80", "\\u0080"},
      {"a\xc2\x9b"
       "2Jb",
       "a\\u009b2Jb"},
      {"\xc2\x85", "\\u0085"},
      {"\xc2\x9f", "\\u009f"},
      {"\xc2\xa0", "\xc2\xa0"},
      {"\xc2\x7f", "\\ufffd\x7f"},
      {"\xc3\x85", "\xc3\x85"},
  };
  for (const auto& [text, written] : cases) {
    std::string out;
    AppendJsonString(out, text);
    EXPECT_EQ(out, "\"" + std::string(written) + "\"") << text;
  }
}

TEST(JsonWriterTest, NumbersUseTheShortestRoundTripForm) {
  // The pairs sit on both sides of each switch to exponents: 1e20 is still written out but 1e21 is
  // not, and 0.000001 is but 1e-7 is not.
  const std::pair<double, const char*> cases[] = {
      {5, "5"},        {2.5, "2.5"},           {-0.1, "-0.1"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {0.000001, "0.000001"}, {1e-7, "1e-7"}, {123456789.125, "123456789.125"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatJsonNumber(value), text) << text;
}

TEST(JsonWriterTest, LayoutsCompactAndIndented) {
  // nlohmann::json sorts its keys, so "a" comes out before "b" here.
  const auto value = nlohmann::json::parse(R"({"b":[1,{}],"a":[],"c":{"x":null}})");
  JsonWriter compact;
  compact.Value(value);
  EXPECT_EQ(compact.str(), R"({"a":[],"b":[1,{}],"c":{"x":null}})");

  JsonWriter indented("  ");
  indented.Value(value);
  EXPECT_EQ(
      indented.str(),
      "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": {\n    \"x\": null\n  }\n}");
}

struct Inner {
  std::string Name;
  bool On = false;
};
constexpr auto JsonMembers(std::type_identity<Inner>) {
  return std::tuple{json::Bind("Name", &Inner::Name), json::Bind("On", &Inner::On)};
}
struct Outer {
  int Count = 0;
  std::vector<Inner> Items;
  std::optional<std::vector<std::string>> Maybe;
};
// The order of this tuple is the order of the members in the output.
constexpr auto JsonMembers(std::type_identity<Outer>) {
  return std::tuple{json::Bind("Count", &Outer::Count), json::Bind("Items", &Outer::Items),
                    json::Bind("Maybe", &Outer::Maybe)};
}

TEST(JsonRecordTest, EncodesMembersInDeclarationOrder) {
  Outer outer{3, {{"x<y", true}}, std::nullopt};
  EXPECT_EQ(json::EncodeCompact(outer),
            R"({"Count":3,"Items":[{"Name":"x\u003cy","On":true}],"Maybe":null})");
  outer.Items.clear();
  // An engaged but empty list must give [], unlike the null of nullopt above.
  outer.Maybe.emplace();
  EXPECT_EQ(json::EncodeIndented(outer, "  "),
            "{\n  \"Count\": 3,\n  \"Items\": [],\n  \"Maybe\": []\n}");
}

}  // namespace
}  // namespace oxtel::util
