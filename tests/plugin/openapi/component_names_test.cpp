/*
 * Feeds one ComponentNames a fixed run of sections, files and pointer parts and compares the names
 * it gives. The rows share that object and build on each other, so their order is part of the
 * test.
 */
#include "plugin/openapi/component_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oxtel::plugin::openapi {
namespace {

TEST(ComponentNamesTest, NamesAfterTheFileOrThePointersLastPartUniquely) {
  ComponentNames names;
  names.Take("schemas", "Pet");
  const struct {
    std::string section;
    std::string display;
    std::vector<std::string> segments;
    std::string name;
  } cases[] = {
      {"schemas", "schemas/Pet.yaml", {}, "Pet_2"},
      {"schemas", "other/Pet.yaml", {}, "Pet_3"},
      {"schemas", "errors.yaml", {"components", "schemas", "Error"}, "Error"},
      {"schemas", "v2/errors.yaml", {"Error"}, "errors_Error"},
      {"schemas", "v3/errors.yaml", {"Error"}, "Error_2"},
      {"responses", "responses/400.yaml", {}, "400"},
      {"responses", "more/400.yaml", {}, "400_2"},
      {"responses", "common.yaml", {"responses", "404"}, "common_404"},
      {"schemas", "http://localhost:8080/a b.json?x=1#frag", {}, "a_b"},
      {"schemas", "weird.yaml", {"caf\xc3\xa9 {id}"}, "caf____id_"},
      {"schemas", "dir/.yaml", {""}, ".yaml"},
      {"pathItems", "paths.yaml", {"/pets/{id}"}, "_pets__id_"},
  };
  // "Pet" is taken beforehand, so the first two rows get Pet_2 and Pet_3. Once "Error" is given,
  // v2/errors.yaml falls back to errors_Error, and v3/errors.yaml, with that gone too, to Error_2.
  for (const auto& c : cases) {
    EXPECT_EQ(names.Give(c.section, c.display, c.segments), c.name) << c.display;
  }
}

}  // namespace
}  // namespace oxtel::plugin::openapi
