#include "util/json_member_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/json_decode.h"
#include "util/yaml_decode.h"

namespace oxtel::json {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.items()) keys.push_back(member.key());
  return keys;
}

// Members are kept in their order and a repeated name replaces the value in
// its place, below and above the size at which the index takes over.
TEST(MemberIndexTest, KeepsOrderAndReplacesRepeatedNamesInPlace) {
  for (const int size : {3, 31, 32, 33, 1000}) {
    Json object = Json::object();
    MemberIndex members;
    for (int i = 0; i < size; ++i) members.Member(object, "k" + std::to_string(i)) = i;
    members.Member(object, "k1") = "again";
    ASSERT_EQ(object.size(), static_cast<std::size_t>(size)) << size;
    const auto keys = Keys(object);
    EXPECT_EQ(keys.front(), "k0");
    EXPECT_EQ(keys[1], "k1");
    EXPECT_EQ(object["k1"], "again");
    EXPECT_EQ(keys.back(), "k" + std::to_string(size - 1));
    EXPECT_TRUE(members.Contains(object, "k" + std::to_string(size - 1)));
    EXPECT_FALSE(members.Contains(object, "k" + std::to_string(size)));
  }
}

// An object filled elsewhere is indexed at its first look-up, and what is
// added through the index afterwards is found too.
TEST(MemberIndexTest, FindsMembersOfAnObjectFilledElsewhere) {
  for (const int size : {3, 32, 1000}) {
    Json object = Json::object();
    for (int i = 0; i < size; ++i) object.push_back({"k" + std::to_string(i), i});
    MemberIndex members;
    const Json* last = members.Find(object, "k" + std::to_string(size - 1));
    ASSERT_NE(last, nullptr) << size;
    EXPECT_EQ(*last, size - 1);
    EXPECT_EQ(members.Find(object, "k"), nullptr);
    members.Member(object, "late") = "added";
    ASSERT_NE(members.Find(object, "late"), nullptr) << size;
    EXPECT_EQ(*members.Find(object, "late"), "added");
    EXPECT_EQ(*members.Find(object, "k0"), 0);
  }
}

// Both readers build large objects through the index: the last of two
// members with one name wins in the first one's place, as for small objects.
TEST(MemberIndexTest, ReadersKeepTheirRulesForLargeObjects) {
  std::string json = "{";
  std::string yaml;
  for (int i = 0; i < 5000; ++i) {
    json += "\"p" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    yaml += "p" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  }
  json += "\"p7\": \"last\"}";
  yaml += "p7: last\n";
  for (const auto& parsed : {ParseJson(json), ParseJsonKeepingNumbers(json), ParseYaml(yaml)}) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    ASSERT_EQ(parsed->size(), 5000u);
    EXPECT_EQ((*parsed)["p7"], "last");
    const auto keys = Keys(*parsed);
    EXPECT_EQ(keys[7], "p7");
    EXPECT_EQ(keys.back(), "p4999");
  }
}

}  // namespace
}  // namespace oxtel::json
