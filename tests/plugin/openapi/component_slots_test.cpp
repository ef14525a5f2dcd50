/*
 * Checks how a value's place in an OpenAPI document decides what kind of component it is, and
 * which section such a component is filed under. Paths are walked key by key from the top with
 * childSlot, list elements go through elementSlot, and sectionOf turns the final slot into a
 * section. The swagger flag runs through these calls because the two formats lay out and name
 * their sections differently. hasPathItemSection tells from the version text whether path items
 * have a section.
 */
#include "plugin/openapi/component_slots.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oxtel::plugin::openapi {
namespace {

// The slot a path of member names leads to from the document's top.
Slot slotAt(const std::vector<std::string>& path, bool swagger) {
  Slot slot = Slot::Document;
  // Each step knows just the slot reached so far and the next key, so a key gets its meaning from
  // where it stands. With swagger set, "definitions" then "Pet" ends at Schema; without it the
  // same path ends at Unknown.
  for (const std::string& key : path) slot = childSlot(slot, key, swagger);
  return slot;
}

TEST(ComponentSlotsTest, AValueIsWhatItsPlaceMakesIt) {
  // Unknown is a result to keep, not a gap: it stops the contents of an "example" or a "summary"
  // from being taken for a component. Some rows repeat a path or a key under the other format to
  // show that the flag changes the answer.
  const struct {
    std::vector<std::string> path;
    bool swagger;
    Slot slot;
  } cases[] = {
      {{"components", "schemas", "Pet", "properties", "tags", "items"}, false, Slot::Schema},
      {{"components", "schemas", "Pet", "allOf"}, false, Slot::SchemaList},
      {{"components", "schemas", "Pet", "example"}, false, Slot::Unknown},
      {{"paths", "/pets", "get", "responses", "200", "content", "application/json", "schema"},
       false,
       Slot::Schema},
      {{"paths", "/pets", "get", "responses", "200", "headers", "X-Rate"}, false, Slot::Header},
      {{"paths", "/pets", "parameters"}, false, Slot::ParameterList},
      {{"paths", "/pets", "summary"}, false, Slot::Unknown},
      {{"paths", "/pets", "post", "requestBody"}, false, Slot::RequestBody},
      {{"paths", "/pets", "post", "callbacks", "onDone", "{$url}", "post"}, false, Slot::Operation},
      {{"components", "callbacks", "onDone"}, false, Slot::Callback},
      {{"components", "callbacks", "onDone", "{$url}"}, false, Slot::PathItem},
      {{"paths"}, false, Slot::PathItemMap},
      {{"webhooks"}, false, Slot::PathItemMap},
      {{"components", "pathItems", "Pets"}, false, Slot::PathItem},
      {{"components", "securitySchemes", "oauth"}, false, Slot::SecurityScheme},
      {{"webhooks", "newPet", "post"}, false, Slot::Operation},
      {{"components", "parameters", "id", "examples", "one"}, false, Slot::Example},
      {{"parameters", "id", "examples"}, true, Slot::Unknown},
      {{"definitions", "Pet"}, false, Slot::Unknown},
      {{"definitions", "Pet"}, true, Slot::Schema},
      {{"parameters", "id"}, true, Slot::Parameter},
      {{"responses", "NotFound", "schema"}, true, Slot::Schema},
      {{"components", "schemas"}, true, Slot::Unknown},
  };
  for (const auto& c : cases) {
    std::string where;
    // Keys are joined unescaped, so the path to the summary prints as "/paths//pets/summary"; the
    // text serves the failure message and is not a pointer to parse.
    for (const std::string& key : c.path) where += "/" + key;
    EXPECT_EQ(slotAt(c.path, c.swagger), c.slot) << where << (c.swagger ? " (swagger 2)" : "");
  }
}

TEST(ComponentSlotsTest, ListElementsTakeTheSlotOfTheirList) {
  EXPECT_EQ(elementSlot(Slot::SchemaList, false), Slot::Schema);
  EXPECT_EQ(elementSlot(Slot::ParameterList, false), Slot::Parameter);
  // "items" may be a list of schemas.
  EXPECT_EQ(elementSlot(Slot::Schema, false), Slot::Schema);
  // An operation is no list, so its elements have no slot to take.
  EXPECT_EQ(elementSlot(Slot::Operation, false), Slot::Unknown);
}

TEST(ComponentSlotsTest, ComponentsLandInTheSectionOfTheirVersion) {
  const struct {
    Slot slot;
    bool swagger;
    // Changes the expected section for a single path item only; a map of them stays without one
    // even when this is true.
    bool pathItems;
    std::string section;  // "" for none
  } cases[] = {
      {Slot::Schema, false, false, "schemas"},
      {Slot::Schema, true, false, "definitions"},
      {Slot::Parameter, true, false, "parameters"},
      {Slot::Response, true, false, "responses"},
      {Slot::RequestBody, false, false, "requestBodies"},
      {Slot::RequestBody, true, false, ""},
      {Slot::SecurityScheme, false, false, "securitySchemes"},
      {Slot::Callback, false, false, "callbacks"},
      // A map of path items (paths, webhooks) has no section in any version;
      // a single path item has one from OpenAPI 3.1 on.
      {Slot::PathItemMap, false, true, ""},
      {Slot::PathItemMap, true, false, ""},
      {Slot::PathItem, false, false, ""},
      {Slot::PathItem, false, true, "pathItems"},
      {Slot::PathItem, true, false, ""},
      {Slot::Operation, false, false, ""},
  };
  for (const auto& c : cases) {
    const Section* section = sectionOf(c.slot, c.swagger, c.pathItems);
    // No section is reported as null, which has to be tested before a name is read. It becomes "",
    // the table's mark for none. Otherwise the flag picks which of the section's two names counts:
    // a schema gives "schemas" or "definitions".
    const std::string name =
        section == nullptr ? "" : std::string(c.swagger ? section->swagger : section->oas);
    EXPECT_EQ(name, c.section) << static_cast<int>(c.slot) << " " << c.swagger << " "
                               << c.pathItems;
  }
}

TEST(ComponentSlotsTest, PathItemsHaveASectionFromOpenApiThreeOneOn) {
  // The patch part may be absent, and 3.10.1 counts as minor version 10, not as something below
  // 3.1.
  for (const char* version : {"3.1.0", "3.1", "3.2.0", "3.10.1"}) {
    EXPECT_TRUE(hasPathItemSection(version)) << version;
  }
  // A missing or non-numeric minor part gives false instead of an error, and so does 4.0.0: the
  // rule covers major version 3, not whatever comes later.
  for (const char* version : {"3.0.3", "3.0", "3", "3.", "2.0", "", "3.x", "4.0.0"}) {
    EXPECT_FALSE(hasPathItemSection(version)) << version;
  }
}

}  // namespace
}  // namespace oxtel::plugin::openapi
