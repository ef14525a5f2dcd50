/*
 * Checks the path from a JSON pointer's text to the value it names: pointerSegments splits and
 * unescapes the text, and followPointer walks the segments through a document with the help of a
 * MemberLookup. Malformed text gives no segments, while a well-formed pointer that leads nowhere
 * gives a null result. The lookup is also tested alone, for adding members.
 */
#include "plugin/openapi/json_pointer.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oxtel::plugin::openapi {
namespace {

using Segments = std::optional<std::vector<std::string>>;

// An empty pointer has no segments, but "/" has one empty segment. Unescaping happens once: "a~01"
// becomes "a~1" and must not go on to become "a/".
TEST(PointerSegmentsTest, SplitsAndUnescapesTokens) {
  const struct {
    std::string pointer;
    Segments segments;
  } cases[] = {
      {"", std::vector<std::string>{}},
      {"/", std::vector<std::string>{""}},
      {"/paths/~1pets~1{id}/get", std::vector<std::string>{"paths", "/pets/{id}", "get"}},
      {"/a~01/b//", std::vector<std::string>{"a~1", "b", "", ""}},
      {"components/schemas", std::nullopt},
      {"/a~2", std::nullopt},
      {"/a~", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pointerSegments(c.pointer), c.segments) << c.pointer;
    // A pointer made of the segments reads back as them.
    if (c.segments) {
      EXPECT_EQ(pointerSegments(pointerText(*c.segments)), c.segments) << c.pointer;
    }
  }
}

TEST(FollowPointerTest, FindsMembersAndArrayElementsByStrictIndexes) {
  const Json document = Json::parse(R"({
    "a": {"b": [10, {"c": "x"}], "": "empty", "a/b": "slash"},
    "n": 1
  })");
  // Shared by the rows, so whatever it keeps from one pointer must not disturb the next.
  MemberLookup members;
  const struct {
    std::string pointer;
    std::optional<Json> value;
  } cases[] = {
      {"", document},
      {"/a/b/0", 10},
      {"/a/b/1/c", "x"},
      {"/a/", "empty"},
      {"/a/a~1b", "slash"},
      {"/a/b/2", std::nullopt},
      {"/a/b/01", std::nullopt},
      {"/a/b/-", std::nullopt},
      {"/a/b/", std::nullopt},
      {"/a/b/99999999999999999999999", std::nullopt},
      {"/n/0", std::nullopt},
      {"/missing", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto segments = pointerSegments(c.pointer);
    ASSERT_TRUE(segments) << c.pointer;
    const Json* found = followPointer(document, *segments, members);
    // Indexes such as "01", "-", an empty one or one too large for an integer must end here as not
    // found, without being converted to a nearby element.
    if (!c.value) {
      EXPECT_EQ(found, nullptr) << c.pointer;
    } else {
      ASSERT_NE(found, nullptr) << c.pointer;
      EXPECT_EQ(*found, *c.value) << c.pointer;
    }
  }
}

TEST(MemberLookupTest, MemberAppendsOnceAndFindSeesIt) {
  Json object = Json::object();
  for (int i = 0; i < 100; ++i) object["m" + std::to_string(i)] = i;
  MemberLookup members;
  // Searching before the append matters: a lookup that remembers the object's members from this
  // call must still find the one added next.
  EXPECT_EQ(members.Find(object, "new"), nullptr);
  members.Member(object, "new") = "added";
  // The second call returns the existing member, so the size ends at 100 + 1 and the value is
  // replaced.
  members.Member(object, "new") = "again";
  EXPECT_EQ(object.size(), 101u);
  ASSERT_NE(members.Find(object, "new"), nullptr);
  EXPECT_EQ(*members.Find(object, "new"), "again");
  ASSERT_NE(members.Find(object, "m42"), nullptr);
  EXPECT_EQ(*members.Find(object, "m42"), 42);
}

}  // namespace
}  // namespace oxtel::plugin::openapi
