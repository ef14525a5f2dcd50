// Where the values of a bundle came from: the look-up itself, and the
// origins the bundler records for what it places and copies in place.
#include "plugin/openapi/bundle_origins.h"

#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "plugin/openapi/bundler.h"

namespace oxtel::plugin::openapi {
namespace {

// The longest recorded pointer that covers the asked one gives the file, and the rest of the asked
// pointer is appended to the recorded one. "/components/schemas/Pet/properties/tag/enum/0" lies
// within both Pet and tag; tag is deeper, so "/enum/0" follows "/Tag" in tag.yaml. With no record
// on the way, the root answers with the pointer unchanged.
TEST(BundleOriginsTest, TheDeepestRecordedValueOnTheWayDecides) {
  BundleOrigins origins;
  origins.SetRoot("openapi.yaml");
  origins.Record("/components/schemas/Pet", {"schemas/pet.yaml", ""});
  origins.Record("/components/schemas/Pet/properties/tag", {"tag.yaml", "/Tag"});
  origins.Record("/paths/~1pets", {"paths/pets.yaml", ""});
  const struct {
    const char* pointer;
    Origin origin;
  } cases[] = {
      {"", {"openapi.yaml", ""}},
      {"/info/title", {"openapi.yaml", "/info/title"}},
      {"/components/schemas", {"openapi.yaml", "/components/schemas"}},
      {"/components/schemas/Pet", {"schemas/pet.yaml", ""}},
      {"/components/schemas/Pet/type", {"schemas/pet.yaml", "/type"}},
      {"/components/schemas/Pet/properties/tag/enum/0", {"tag.yaml", "/Tag/enum/0"}},
      // A name that only starts like a recorded one is not within it.
      {"/components/schemas/Pets", {"openapi.yaml", "/components/schemas/Pets"}},
      {"/paths/~1pets/get", {"paths/pets.yaml", "/get"}},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(origins, c.pointer), c.origin) << c.pointer;
}

// Serves documents from a map, so that the test needs neither disk nor network.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::map<std::string, std::string> documents)
      : documents_(std::move(documents)) {}
  util::Result<Target> Resolve(const Document&, std::string_view reference) override {
    const std::string name(reference);
    // The reference is the key as it stands. It has to arrive without its fragment, since
    // "pet.yaml#/Pet" is no key of the map, and the referring document is ignored, so names are
    // not relative to it.
    return Target{.id = "mem:" + name, .display = name, .base = name};
  }
  util::Result<std::string> Read(Target& target, std::uintmax_t) override {
    // substr(4) takes off the "mem:" that Resolve put in front. A name missing from the map makes
    // at() throw, which fails the test instead of bundling an empty document.
    return documents_.at(target.id.substr(4));
  }

 private:
  std::map<std::string, std::string> documents_;
};

TEST(BundleOriginsTest, ThePlacedCopiedAndRewrittenValuesMapToTheirFiles) {
  MemorySource source({
      {"pets.yaml",
       "get:\n  responses:\n    '200':\n      description: ok\n"
       "      content: {application/json: {schema: {$ref: 'pet.yaml#/Pet'}}}\n"},
      {"pet.yaml", "Pet:\n  type: object\n  properties:\n    tag: {$ref: 'tag.yaml'}\n"},
      {"tag.yaml", "type: string\n"},
  });
  const std::string root = R"({"openapi": "3.0.3", "info": {"title": "T", "version": "1"},
      "paths": {"/pets": {"$ref": "pets.yaml", "summary": "Pets"}}})";
  BundleOrigins origins;
  json::AliasBudget aliases(json::kMaxYamlAliasBytes);
  // The display name "root" and the origin "openapi.json" differ, so the expectations below show
  // that the recorded origins carry the latter.
  const auto bundled = bundleDocument(Document{.id = "mem:root",
                                               .display = "root",
                                               .base = "root",
                                               .origin = "openapi.json",
                                               .tree = Json::parse(root),
                                               .root = true},
                                      root.size(), source, {}, aliases, &origins);
  ASSERT_TRUE(bundled) << bundled.error().message;
  // The result holds an optional: the outer check rules out an error, this one an outcome without
  // a bundle, before both are dereferenced.
  ASSERT_TRUE(*bundled);
  const Json tree = Json::parse(**bundled);
  ASSERT_EQ(tree["paths"]["/pets"]["get"]["responses"]["200"]["content"]["application/json"]
                ["schema"]["$ref"],
            "#/components/schemas/Pet");
  ASSERT_EQ(tree["components"]["schemas"]["Pet"]["properties"]["tag"]["$ref"],
            "#/components/schemas/tag");
  // Apart from the root, the file changes at four pointers: the copied path item, the summary
  // beside its reference, and the placed Pet and tag. The other expectations follow from these by
  // appending the rest of the pointer, hence the bound of 4 at the end.
  const struct {
    const char* pointer;
    Origin origin;
  } cases[] = {
      {"/info/title", {"openapi.json", "/info/title"}},
      // The path item copied in place, and the member beside its reference.
      {"/paths/~1pets", {"pets.yaml", ""}},
      {"/paths/~1pets/get/responses/200/description",
       {"pets.yaml", "/get/responses/200/description"}},
      {"/paths/~1pets/summary", {"openapi.json", "/paths/~1pets/summary"}},
      // A rewritten reference, in the file that wrote it.
      {"/paths/~1pets/get/responses/200/content/application~1json/schema",
       {"pets.yaml", "/get/responses/200/content/application~1json/schema"}},
      {"/components/schemas/Pet/properties/tag", {"pet.yaml", "/Pet/properties/tag"}},
      // Placed values, and values within them.
      {"/components/schemas/Pet", {"pet.yaml", "/Pet"}},
      {"/components/schemas/Pet/type", {"pet.yaml", "/Pet/type"}},
      {"/components/schemas/tag", {"tag.yaml", ""}},
      {"/components/schemas/tag/type", {"tag.yaml", "/type"}},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(origins, c.pointer), c.origin) << c.pointer;
  // Kept per placed value, not per node.
  EXPECT_LE(origins.size(), 4u);
}

}  // namespace
}  // namespace oxtel::plugin::openapi
