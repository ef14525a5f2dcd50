#include "util/json_decode.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oxtel::json {
namespace {

struct Quota {
  std::string Name;
  std::int64_t Memory = 0;
};
// The argument carries just the type, so no Quota has to exist. Argument-dependent lookup finds
// the function through the namespace of Quota, so it has to stay in the same namespace as the
// struct.
constexpr auto JsonMembers(std::type_identity<Quota>) {
  return std::tuple{Bind("name", &Quota::Name), Bind("memory_limit", &Quota::Memory)};
}

// The initial values differ from what the tests decode; changing one also changes what "kept"
// means in the checks below.
struct Settings {
  std::string Locale = "keep";
  std::string locale_shadow = "keep";  // only exact "locale" reaches it
  bool Enabled = false;
  int Timeout = 7;
  std::uint8_t Small = 9;
  double Ratio = 0.5;
  float Narrow = 1;
  std::vector<std::string> Tags{"old"};
  std::optional<std::vector<int>> Maybe{std::vector<int>{1}};
  std::map<std::string, int> Counts{{"kept", 1}};
  nlohmann::json Extra = "keep";
  Quota QuotaDefinition{"keep", 1};
  std::vector<Quota> Quotas;
};
// The strings are the document's keys and may differ from the field names: HTTPTimeout fills
// Timeout. Error messages use these keys too.
constexpr auto JsonMembers(std::type_identity<Settings>) {
  return std::tuple{
      Bind("Locale", &Settings::Locale),   Bind("locale", &Settings::locale_shadow),
      Bind("Enabled", &Settings::Enabled), Bind("HTTPTimeout", &Settings::Timeout),
      Bind("Small", &Settings::Small),     Bind("Ratio", &Settings::Ratio),
      Bind("Narrow", &Settings::Narrow),   Bind("Tags", &Settings::Tags),
      Bind("Maybe", &Settings::Maybe),     Bind("Counts", &Settings::Counts),
      Bind("Extra", &Settings::Extra),     Bind("QuotaDefinition", &Settings::QuotaDefinition),
      Bind("Quotas", &Settings::Quotas)};
}

// "LOCALE" equals neither key exactly and goes to Locale, the first of the two that fit without
// letter case, while "locale" has an exact match. The same matching applies inside nested structs,
// and unknown members are skipped without an error.
TEST(JsonDecodeTest, MatchesMembersExactlyFirstThenWithoutLetterCase) {
  Settings s;
  ASSERT_TRUE(DecodeJson(R"({"LOCALE":"a","locale":"b","enabled":true,"httptimeout":30,
                             "quotadefinition":{"NAME":"q","Memory_Limit":1024},"Unknown":[1]})",
                         s));
  EXPECT_EQ(s.Locale, "a");
  EXPECT_EQ(s.locale_shadow, "b");
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Timeout, 30);
  EXPECT_EQ(s.QuotaDefinition.Name, "q");
  EXPECT_EQ(s.QuotaDefinition.Memory, 1024);

  // Two members reaching one field: the later one wins, whatever its spelling.
  Settings later;
  ASSERT_TRUE(DecodeJson(R"({"Enabled":true,"ENABLED":false,"Ratio":1,"rAtIo":2.25})", later));
  EXPECT_FALSE(later.Enabled);
  EXPECT_EQ(later.Ratio, 2.25);
}

// An absent member changes nothing. A null also leaves text, numbers and structs alone, but it
// empties lists and maps, resets an optional and makes a JSON document field null.
TEST(JsonDecodeTest, AbsentMembersKeepValuesAndNullEmptiesOnlyContainers) {
  Settings absent;
  ASSERT_TRUE(DecodeJson("{}", absent));
  EXPECT_EQ(absent.Locale, "keep");
  EXPECT_EQ(absent.Tags, std::vector<std::string>{"old"});

  Settings s;
  ASSERT_TRUE(DecodeJson(R"({"Locale":null,"Enabled":null,"HTTPTimeout":null,"Tags":null,
                             "Maybe":null,"Counts":null,"Extra":null,"QuotaDefinition":null})",
                         s));
  EXPECT_EQ(s.Locale, "keep");
  EXPECT_EQ(s.Timeout, 7);
  EXPECT_EQ(s.QuotaDefinition.Name, "keep");
  EXPECT_TRUE(s.Tags.empty());
  EXPECT_FALSE(s.Maybe.has_value());
  EXPECT_TRUE(s.Counts.empty());
  EXPECT_TRUE(s.Extra.is_null());
}

// The old tag is gone because a list is replaced as a whole. The map is merged: "kept" goes from 1
// to 3 and "new" is added. An empty array gives an optional that holds an empty list, unlike null,
// which leaves it without a value.
TEST(JsonDecodeTest, ContainersReplaceListsAndAddToMaps) {
  Settings s;
  ASSERT_TRUE(DecodeJson(R"({"Tags":["x","y"],"Maybe":[],"Counts":{"new":2,"kept":3},
                             "Extra":{"b":[1,{"c":null}]},
                             "Quotas":[{"name":"a"},{"memory_limit":-5}]})",
                         s));
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"x", "y"}));
  ASSERT_TRUE(s.Maybe.has_value());
  EXPECT_TRUE(s.Maybe->empty());
  EXPECT_EQ(s.Counts, (std::map<std::string, int>{{"kept", 3}, {"new", 2}}));
  EXPECT_EQ(s.Extra, nlohmann::json::parse(R"({"b":[1,{"c":null}]})"));
  ASSERT_EQ(s.Quotas.size(), 2u);
  EXPECT_EQ(s.Quotas[0].Name, "a");
  EXPECT_EQ(s.Quotas[1].Memory, -5);
}

TEST(JsonDecodeTest, WrongTypesLeaveTheirFieldAndReportTheFirstError) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"HTTPTimeout":"30","Locale":"x"})",
       R"(cannot decode string into field "HTTPTimeout" of type number)"},
      {R"({"Locale":1,"HTTPTimeout":true})",
       R"(cannot decode number into field "Locale" of type string)"},
      {R"({"Tags":"x"})", R"(cannot decode string into field "Tags" of type array)"},
      {R"({"Maybe":{}})", R"(cannot decode object into field "Maybe" of type array)"},
      {R"({"Counts":{"a":"1"}})", R"(cannot decode string into field "Counts.a" of type number)"},
      {R"({"QuotaDefinition":{"memory_limit":false}})",
       R"(cannot decode boolean into field "QuotaDefinition.memory_limit" of type number)"},
      {R"({"Quotas":[{},{"name":[]}]})",
       R"(cannot decode array into field "Quotas[1].name" of type string)"},
      {R"({"Small":256})", R"(cannot decode number 256 into field "Small": out of range)"},
      {R"({"Small":-1})", R"(cannot decode number -1 into field "Small": out of range)"},
      {R"({"HTTPTimeout":1.5})",
       R"(cannot decode number 1.5 into field "HTTPTimeout": not an integer)"},
      {R"({"HTTPTimeout":3000000000})",
       R"(cannot decode number 3000000000 into field "HTTPTimeout": out of range)"},
      {R"({"Narrow":1e300})", R"(cannot decode number 1e+300 into field "Narrow": out of range)"},
  };
  for (const auto& c : cases) {
    Settings s;
    const auto status = DecodeJson(c.json, s);
    ASSERT_FALSE(status) << c.json;
    EXPECT_EQ(status.error().message, c.error) << c.json;
    EXPECT_EQ(s.Timeout, 7) << c.json;
    EXPECT_EQ(s.Small, 9) << c.json;
  }

  // Everything else in the document is still decoded.
  Settings s;
  ASSERT_FALSE(DecodeJson(R"({"HTTPTimeout":"30","Locale":"x","Maybe":"no","Enabled":true})", s));
  EXPECT_EQ(s.Locale, "x");
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Maybe, std::optional<std::vector<int>>(std::vector<int>{1}));
}

TEST(JsonDecodeTest, RefusesTextThatIsNotJson) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"",
       "invalid JSON at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"{\"a\": tru}",
       "invalid JSON at line 1, column 10: syntax error while parsing value - invalid literal"},
      {"{\n\"AccessToken\": \"bearer secret",
       "invalid JSON at line 2, column 30: syntax error "
       "while parsing value - invalid string: missing "
       "closing quote"},
      {"{} x",
       "invalid JSON at line 1, column 4: syntax error while parsing value - invalid "
       "literal; expected end of input"},
      {"[1,]",
       "invalid JSON at line 1, column 4: syntax error while parsing value - unexpected "
       "']'; expected '[', '{', or a literal"},
      {"[1e500]", "invalid JSON: number overflow parsing '1e500'"},
      {"[]", "cannot decode array into value of type object"},
  };
  for (const auto& c : cases) {
    Settings s;
    const auto status = DecodeJson(c.json, s);
    ASSERT_FALSE(status) << c.json;
    EXPECT_EQ(status.error().message, c.error) << c.json;
    EXPECT_EQ(status.error().message.find("secret"), std::string::npos);
  }
}

TEST(JsonDecodeTest, RefusesNestingBeyondTheLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth)));
  const auto deep = ParseJson(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "invalid JSON: nested deeper than 512 levels");
  // Far too deep for any recursive walk: refused all the same, not crashed.
  Settings s;
  EXPECT_FALSE(DecodeJson("{\"Extra\":" + nested(1'000'000) + "}", s));
}

// An ordered_json keeps members as they were read, so "z" stays before "a"; a plain nlohmann::json
// would sort them.
TEST(JsonDecodeTest, DecodesIntoDocumentsKeepingMemberOrder) {
  nlohmann::ordered_json document;
  ASSERT_TRUE(DecodeJson(R"({"z":1,"a":{"y":2,"b":3}})", document));
  EXPECT_EQ(document.dump(), R"({"z":1,"a":{"y":2,"b":3}})");

  Quota quota;
  // Decodes from a part of a parsed document, without text. Neither "y" nor "b" is a key of Quota,
  // so the call succeeds and leaves the fields as they were.
  ASSERT_TRUE(DecodeJsonValue(document["a"], quota));
  EXPECT_EQ(quota.Name, "");
}

}  // namespace
}  // namespace oxtel::json
