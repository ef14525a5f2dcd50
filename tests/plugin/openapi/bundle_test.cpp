// Bundling of split documents. Every bundle is checked against the split
// original by following all references on both sides and comparing what
// they reach, so that a bundle that loses, duplicates wrongly or misdirects a
// reference fails whatever its layout.
#include "plugin/openapi/bundle.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/common/http/curl_transport.h"
#include "host/common/http/url.h"
#include "support/fake_services.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/json_decode.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::FakeService;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using Files = std::vector<std::pair<std::string, std::string>>;

// --- A resolver of references, independent of the bundler -----------------

Json ParseAny(const std::string& text) {
  if (auto parsed = json::ParseJson(text)) return *parsed;
  auto yaml = json::ParseYaml(text);
  EXPECT_TRUE(yaml.has_value()) << yaml.error().message;
  return yaml ? *yaml : Json();
}

// A file whose name has an extension other than .json, .yaml and .yml is
// taken as its text.
Json LoadFile(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  if (!extension.empty() && extension != ".json" && extension != ".yaml" && extension != ".yml") {
    return Json(ReadFile(path));
  }
  return ParseAny(ReadFile(path));
}

// A place in a set of documents: the document's name and a JSON pointer.
struct Place {
  std::string doc;
  std::string pointer;
};

std::string Escape(const std::string& key);

// Documents by name; references are followed with `join` (the holder's name
// and the reference's address give the target's name), also where one
// stands partway along a pointer. http(s) references are left alone.
class Documents {
 public:
  Documents(std::function<Json(const std::string&)> load,
            std::function<std::string(const std::string&, const std::string&)> join)
      : load_(std::move(load)), join_(std::move(join)) {}

  const Json& At(const Place& place) {
    const Place at = Resolved(place);
    return Load(at.doc).at(Json::json_pointer(at.pointer));
  }

  // Follows references until a value that is not one.
  Place Follow(Place place) {
    for (int hops = 0; hops < 100; ++hops) {
      place = Resolved(place);
      const Json& value = At(place);
      if (!value.is_object() || !value.contains("$ref") || !value["$ref"].is_string()) break;
      const std::string ref = value["$ref"];
      if (ref.starts_with("http://") || ref.starts_with("https://")) break;
      place = Target(place.doc, ref);
    }
    return place;
  }

 private:
  const Json& Load(const std::string& doc) {
    auto found = docs_.find(doc);
    if (found == docs_.end()) found = docs_.emplace(doc, load_(doc)).first;
    return found->second;
  }

  Place Target(const std::string& holder, const std::string& ref) {
    const std::size_t hash = ref.find('#');
    const std::string address = ref.substr(0, hash);
    const std::string pointer =
        hash == std::string::npos ? "" : host::http::PercentDecode(ref.substr(hash + 1));
    return {address.empty() ? holder : join_(holder, address), pointer};
  }

  // `place` with every reference met partway along its pointer followed.
  Place Resolved(const Place& place, int depth = 0) {
    if (depth > 100) ADD_FAILURE() << "references partway along pointers run in a circle";
    std::vector<std::string> segments;
    std::string rest = place.pointer;
    while (!rest.empty()) {
      std::size_t next = rest.find('/', 1);
      if (next == std::string::npos) next = rest.size();
      std::string segment = rest.substr(1, next - 1);
      for (std::size_t at; (at = segment.find("~1")) != std::string::npos;) {
        segment.replace(at, 2, "/");
      }
      for (std::size_t at; (at = segment.find("~0")) != std::string::npos;) {
        segment.replace(at, 2, "~");
      }
      segments.push_back(segment);
      rest.erase(0, next);
    }
    Place at{place.doc, ""};
    const Json* node = &Load(at.doc);
    for (const std::string& segment : segments) {
      while (depth <= 100 && node->is_object() && !node->contains(segment) &&
             node->contains("$ref") && (*node)["$ref"].is_string()) {
        at = Resolved(Target(at.doc, (*node)["$ref"]), depth + 1);
        node = &Load(at.doc).at(Json::json_pointer(at.pointer));
        ++depth;
      }
      at.pointer += "/" + Escape(segment);
      node = &node->at(Json::json_pointer("/" + Escape(segment)));
    }
    return at;
  }

  std::function<Json(const std::string&)> load_;
  std::function<std::string(const std::string&, const std::string&)> join_;
  std::map<std::string, Json> docs_;
};

std::string Escape(const std::string& key) {
  std::string out;
  for (const char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// True when everything reachable from `a` in `left` equals what is reachable
// from `b` in `right`, references followed on both sides; cycles end where a
// pair of places was compared before. `why` says where they differ.
bool Same(Documents& left, Place a, Documents& right, Place b,
          std::set<std::pair<std::string, std::string>>& seen, std::string& why) {
  a = left.Follow(a);
  b = right.Follow(b);
  if (!seen.insert({a.doc + "#" + a.pointer, b.doc + "#" + b.pointer}).second) return true;
  const Json& x = left.At(a);
  const Json& y = right.At(b);
  const auto differ = [&] {
    why = a.doc + "#" + a.pointer + " differs from " + b.doc + "#" + b.pointer + ": " + x.dump() +
          " / " + y.dump();
    return false;
  };
  if (x.is_object() != y.is_object() || x.is_array() != y.is_array()) return differ();
  if (x.is_object()) {
    // The bundle adds members only where it places what it gathered.
    static const std::set<std::string> placesOfComponents = {"",
                                                             "/components",
                                                             "/components/schemas",
                                                             "/components/parameters",
                                                             "/components/responses",
                                                             "/definitions",
                                                             "/parameters",
                                                             "/responses"};
    const bool mayAdd = b.doc == "bundle" && placesOfComponents.contains(b.pointer);
    if (x.size() > y.size() || (x.size() < y.size() && !mayAdd)) return differ();
    for (const auto& member : x.items()) {
      if (!y.contains(member.key())) return differ();
      const std::string step = "/" + Escape(member.key());
      if (!Same(left, {a.doc, a.pointer + step}, right, {b.doc, b.pointer + step}, seen, why)) {
        return false;
      }
    }
    return true;
  }
  if (x.is_array()) {
    if (x.size() != y.size()) return differ();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const std::string step = "/" + std::to_string(i);
      if (!Same(left, {a.doc, a.pointer + step}, right, {b.doc, b.pointer + step}, seen, why)) {
        return false;
      }
    }
    return true;
  }
  return x == y ? true : differ();
}

// Every reference of `bundle` is internal (or an http(s) URL), and
// everything reachable in it equals what is reachable from the split root.
::testing::AssertionResult MatchesOriginal(const std::string& bundle, const fs::path& root) {
  const Json tree = ParseAny(bundle);
  std::vector<std::string> refs;
  const std::function<void(const Json&)> collect = [&](const Json& node) {
    if (node.is_object()) {
      if (node.contains("$ref") && node["$ref"].is_string()) refs.push_back(node["$ref"]);
      for (const auto& member : node.items()) collect(member.value());
    } else if (node.is_array()) {
      for (const Json& element : node) collect(element);
    }
  };
  collect(tree);
  for (const std::string& ref : refs) {
    if (!ref.starts_with('#') && !ref.starts_with("http")) {
      return ::testing::AssertionFailure() << "external reference left: " << ref;
    }
  }
  Documents original(
      [](const std::string& path) { return LoadFile(path); },
      [](const std::string& holder, const std::string& address) {
        return (fs::path(holder).parent_path() / address).lexically_normal().string();
      });
  Documents bundled(
      [&](const std::string& name) {
        if (name != "bundle") ADD_FAILURE() << "bundle refers to " << name;
        return tree;
      },
      [](const std::string&, const std::string& address) { return address; });
  std::set<std::pair<std::string, std::string>> seen;
  std::string why;
  if (!Same(original, {fs::absolute(root).lexically_normal().string(), ""}, bundled, {"bundle", ""},
            seen, why)) {
    return ::testing::AssertionFailure() << why;
  }
  return ::testing::AssertionSuccess();
}

// The places of `bundle` where a "$ref" stands although its version allows
// none there: the top, the maps of paths and webhooks, "components" and its
// sections, and (swagger 2) the top-level parameters and responses. A
// "pathItems" section needs OpenAPI 3.1.
std::vector<std::string> MisplacedReferences(const Json& bundle) {
  std::vector<std::string> misplaced;
  const auto check = [&](const Json& value, const std::string& where) {
    if (value.is_object() && value.contains("$ref")) misplaced.push_back(where);
  };
  check(bundle, "");
  for (const char* map : {"paths", "webhooks"}) {
    if (bundle.contains(map)) check(bundle[map], std::string("/") + map);
  }
  if (bundle.contains("swagger")) {
    for (const char* section : {"definitions", "parameters", "responses"}) {
      if (!bundle.contains(section)) continue;
      check(bundle[section], std::string("/") + section);
      if (std::string(section) == "definitions") continue;
      for (const auto& member : bundle[section].items()) {
        check(member.value(), std::string("/") + section + "/" + member.key());
      }
    }
  } else if (bundle.contains("components")) {
    check(bundle["components"], "/components");
    for (const auto& section : bundle["components"].items()) {
      check(section.value(), "/components/" + section.key());
    }
    const std::string version = bundle.value("openapi", "");
    if (version.starts_with("3.0") && bundle["components"].contains("pathItems")) {
      misplaced.push_back("/components/pathItems");
    }
  }
  return misplaced;
}

// --- Fixtures ----------------------------------------------------------------

// A schema split over three files whose references run in a circle.
const Files kCycle = {
    {"openapi.yaml", R"(openapi: 3.0.3
info: {title: Pets, version: "1"}
paths:
  /pets:
    get:
      responses:
        "200":
          description: ok
          content:
            application/json:
              schema:
                type: array
                items:
                  $ref: schemas/pet.yaml
)"},
    {"schemas/pet.yaml", R"(type: object
properties:
  name: {type: string}
  owner:
    $ref: ./owner.json
)"},
    {"schemas/owner.json",
     R"({"type": "object", "properties": {"tags": {"type": "array", "items": {"$ref": "tag.yaml"}}}})"},
    {"schemas/tag.yaml", R"(type: object
properties:
  label: {type: string}
  pet: {$ref: "pet.yaml"}
)"},
};

// Parameters and responses shared through pointers into one file, whose own
// internal references lead to its schemas.
const Files kShared = {
    {"openapi.yaml", R"(openapi: 3.0.3
info: {title: Shared, version: "1"}
paths:
  /pets:
    get:
      parameters:
        - $ref: "common.yaml#/components/parameters/Limit"
      responses:
        "404": {$ref: "common.yaml#/components/responses/NotFound"}
  /owners:
    get:
      parameters:
        - $ref: "common.yaml#/components/parameters/Limit"
        - $ref: "#/components/parameters/Offset"
      responses:
        "404": {$ref: "common.yaml#/components/responses/NotFound"}
components:
  parameters:
    Offset: {name: offset, in: query, schema: {type: integer}}
)"},
    {"common.yaml", R"(components:
  parameters:
    Limit: {name: limit, in: query, schema: {$ref: "#/components/schemas/Count"}}
  responses:
    NotFound:
      description: not found
      content: {application/json: {schema: {$ref: "#/components/schemas/Error"}}}
  schemas:
    Count: {type: integer, minimum: 1}
    Error: {type: object, properties: {message: {type: string}}}
)"},
};

const Files kSwagger = {
    {"swagger.json", R"({
  "swagger": "2.0",
  "info": {"title": "Legacy", "version": "1"},
  "paths": {"/pets": {"post": {
    "parameters": [
      {"in": "body", "name": "pet", "schema": {"$ref": "definitions.yaml#/Pet"}},
      {"$ref": "parameters.yaml#/Trace"}
    ],
    "responses": {
      "200": {"description": "ok", "schema": {"type": "array", "items": {"$ref": "definitions.yaml#/Pet"}}},
      "default": {"$ref": "responses.yaml#/Problem"}
    }
  }}},
  "definitions": {"Category": {"$ref": "definitions.yaml#/Category"}}
})"},
    {"definitions.yaml", R"(Pet:
  type: object
  properties:
    category: {$ref: "#/Category"}
Category:
  type: object
  properties:
    name: {type: string}
)"},
    {"parameters.yaml", "Trace: {name: X-Trace, in: header, type: string}\n"},
    {"responses.yaml",
     "Problem: {description: failed, schema: {$ref: 'definitions.yaml#/Category'}}\n"},
};

// Two files of one name in two folders, each with a schema named like one of
// the root's own.
const Files kClash = {
    {"openapi.yaml", R"(openapi: 3.0.3
info: {title: Clash, version: "1"}
paths:
  /a:
    get:
      responses:
        "200": {description: a, content: {application/json: {schema: {$ref: "v1/item.yaml"}}}}
        "400": {description: a, content: {application/json: {schema: {$ref: "v1/errors.yaml#/Error"}}}}
  /b:
    get:
      responses:
        "200": {description: b, content: {application/json: {schema: {$ref: "v2/item.yaml"}}}}
        "400": {description: b, content: {application/json: {schema: {$ref: "v2/errors.yaml#/Error"}}}}
        "500": {description: b, content: {application/json: {schema: {$ref: "#/components/schemas/Error"}}}}
components:
  schemas:
    Error: {type: string}
)"},
    {"v1/item.yaml", "type: object\nproperties: {v1: {type: string}}\n"},
    {"v2/item.yaml", "type: object\nproperties: {v2: {type: string}}\n"},
    {"v1/errors.yaml", "Error: {type: object, properties: {code: {type: integer}}}\n"},
    {"v2/errors.yaml", "Error: {type: object, properties: {text: {type: string}}}\n"},
};

// Runs the test body with the current directory set to a fresh "work"
// directory (beside which an "outside" one may hold files).
class BundleDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(work());
    fs::current_path(work());
  }
  void TearDown() override { fs::current_path(previous_); }

  fs::path work() const { return dir_.path() / "work"; }
  void Write(const Files& files, const fs::path& under = {}) {
    for (const auto& [name, content] : files) WriteFile(work() / under / name, content);
  }
  // The bundle of `root`, which must have external references.
  std::string Bundle(const std::string& root, const BundleLimits& limits = {}) {
    auto bundled = bundleFile(root, limits);
    EXPECT_TRUE(bundled.has_value()) << bundled.error().message;
    if (!bundled) return "";
    EXPECT_TRUE(bundled->has_value()) << "nothing bundled";
    return bundled->value_or("");
  }
  std::string Error(const std::string& root, const BundleLimits& limits = {}) {
    auto bundled = bundleFile(root, limits);
    return bundled ? "bundled" : bundled.error().message;
  }

  TempDir dir_;
  fs::path previous_;
};

TEST_F(BundleDocumentTest, SchemaSplitOverThreeFilesWithACycle) {
  Write(kCycle);
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  EXPECT_EQ(tree["paths"]["/pets"]["get"]["responses"]["200"]["content"]["application/json"]
                ["schema"]["items"]["$ref"],
            "#/components/schemas/pet");
  std::vector<std::string> names;
  for (const auto& member : tree["components"]["schemas"].items()) names.push_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{"pet", "owner", "tag"}));
  EXPECT_EQ(tree["components"]["schemas"]["tag"]["properties"]["pet"]["$ref"],
            "#/components/schemas/pet");
}

TEST_F(BundleDocumentTest, SharedParametersAndResponsesLandOnceUnderTheirNames) {
  Write(kShared);
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  // The order of the sections is not part of it.
  EXPECT_EQ(nlohmann::json::parse(tree["components"].dump()), nlohmann::json::parse(R"({
      "parameters": {"Offset": {"name": "offset", "in": "query", "schema": {"type": "integer"}},
                     "Limit": {"name": "limit", "in": "query",
                               "schema": {"$ref": "#/components/schemas/Count"}}},
      "responses": {"NotFound": {"description": "not found", "content": {"application/json":
                     {"schema": {"$ref": "#/components/schemas/Error"}}}}},
      "schemas": {"Count": {"type": "integer", "minimum": 1},
                  "Error": {"type": "object", "properties": {"message": {"type": "string"}}}}
    })"));
  for (const char* path : {"/pets", "/owners"}) {
    EXPECT_EQ(tree["paths"][path]["get"]["parameters"][0]["$ref"], "#/components/parameters/Limit");
    EXPECT_EQ(tree["paths"][path]["get"]["responses"]["404"]["$ref"],
              "#/components/responses/NotFound");
  }
  EXPECT_EQ(tree["paths"]["/owners"]["get"]["parameters"][1]["$ref"],
            "#/components/parameters/Offset");
}

TEST_F(BundleDocumentTest, SwaggerTwoPlacesDefinitionsParametersAndResponsesAtTheTop) {
  Write(kSwagger);
  const std::string bundle = Bundle("swagger.json");
  EXPECT_TRUE(MatchesOriginal(bundle, "swagger.json"));
  const Json tree = Json::parse(bundle);
  EXPECT_FALSE(tree.contains("components"));
  // The root's own definition that only pointed elsewhere holds the content.
  EXPECT_EQ(tree["definitions"]["Category"]["properties"]["name"]["type"], "string");
  EXPECT_EQ(tree["definitions"]["Pet"]["properties"]["category"]["$ref"], "#/definitions/Category");
  const Json& post = tree["paths"]["/pets"]["post"];
  EXPECT_EQ(post["parameters"][0]["schema"]["$ref"], "#/definitions/Pet");
  EXPECT_EQ(post["parameters"][1]["$ref"], "#/parameters/Trace");
  EXPECT_EQ(post["responses"]["default"]["$ref"], "#/responses/Problem");
  EXPECT_EQ(tree["responses"]["Problem"]["schema"]["$ref"], "#/definitions/Category");
}

TEST_F(BundleDocumentTest, ClashingNamesAreMadeUnique) {
  Write(kClash);
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  std::vector<std::string> names;
  for (const auto& member : tree["components"]["schemas"].items()) {
    names.push_back(member.key());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Error", "item", "errors_Error", "item_2", "Error_2"}));
}

TEST_F(BundleDocumentTest, EachKindOfComponentLandsInItsSection) {
  Write({{"openapi.yaml", R"(openapi: 3.0.3
info: {title: Kinds, version: "1"}
paths:
  /orders:
    post:
      requestBody: {$ref: "parts/body.yaml"}
      responses:
        "201":
          description: created
          headers: {X-Rate: {$ref: "parts/rate.yaml"}}
          links: {next: {$ref: "parts/next.yaml"}}
          content:
            application/json:
              schema: {type: object}
              examples: {one: {$ref: "parts/one.yaml"}}
      callbacks: {done: {$ref: "parts/done.yaml"}}
components:
  securitySchemes: {key: {$ref: "parts/key.yaml"}}
  x-note: {$ref: "parts/note.yaml"}
)"},
         {"parts/body.yaml", "content: {application/json: {schema: {type: string}}}\n"},
         {"parts/rate.yaml", "schema: {type: integer}\n"},
         {"parts/next.yaml", "operationId: getOrder\n"},
         {"parts/one.yaml", "value: {id: 1}\n"},
         {"parts/done.yaml",
          "'{$request.body#/url}': {post: {responses: {'200': {description: ok}}}}\n"},
         {"parts/key.yaml", "type: apiKey\nin: header\nname: X-Key\n"},
         {"parts/note.yaml", "text: copied in place\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  std::map<std::string, std::vector<std::string>> sections;
  for (const auto& section : tree["components"].items()) {
    for (const auto& member : section.value().items()) {
      sections[section.key()].push_back(member.key());
    }
  }
  EXPECT_EQ(sections, (std::map<std::string, std::vector<std::string>>{
                          {"securitySchemes", {"key"}},
                          {"x-note", {"text"}},
                          {"requestBodies", {"body"}},
                          {"headers", {"rate"}},
                          {"links", {"next"}},
                          {"examples", {"one"}},
                          {"callbacks", {"done"}},
                      }));
  const Json& post = tree["paths"]["/orders"]["post"];
  EXPECT_EQ(post["requestBody"]["$ref"], "#/components/requestBodies/body");
  EXPECT_EQ(post["callbacks"]["done"]["$ref"], "#/components/callbacks/done");
}

TEST_F(BundleDocumentTest, PathItemsAreCopiedInPlaceWithTheirOwnReferences) {
  Write({{"openapi.yaml",
          "openapi: 3.0.3\ninfo: {title: P, version: '1'}\n"
          "paths:\n  /pets: {$ref: 'paths/pets.yaml'}\n  /cats: {$ref: 'paths/pets.yaml'}\n"},
         {"paths/pets.yaml",
          "get:\n  responses:\n    '200':\n      description: ok\n"
          "      content: {application/json: {schema: {$ref: '../schemas/pet.yaml'}}}\n"},
         {"schemas/pet.yaml", "type: object\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  EXPECT_EQ(tree["paths"]["/cats"], tree["paths"]["/pets"]);
  EXPECT_EQ(tree["components"]["schemas"].size(), 1u);
}

TEST_F(BundleDocumentTest, ReferencesBackIntoTheRootAndToOtherHostsStayWorking) {
  Write(
      {{"openapi.yaml",
        "openapi: 3.0.3\ninfo: {title: R, version: '1'}\npaths: {}\n"
        "components:\n  schemas:\n    Owner: {type: object}\n"
        "    Pet: {$ref: 'schemas/pet.yaml'}\n"
        "    Remote: {$ref: 'https://schemas.example.com/remote.yaml#/Remote'}\n"},
       {"schemas/pet.yaml",
        "type: object\nproperties:\n  owner: {$ref: '../openapi.yaml#/components/schemas/Owner'}\n"
        "  self: {$ref: '#'}\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json schemas = Json::parse(bundle)["components"]["schemas"];
  EXPECT_EQ(schemas["Pet"]["properties"]["owner"]["$ref"], "#/components/schemas/Owner");
  EXPECT_EQ(schemas["Pet"]["properties"]["self"]["$ref"], "#/components/schemas/Pet");
  EXPECT_EQ(schemas["Remote"]["$ref"], "https://schemas.example.com/remote.yaml#/Remote");
}

TEST_F(BundleDocumentTest, TheRootMayReferToItselfByNameWhereverItLies) {
  const fs::path root =
      WriteFile(dir_.path() / ".elsewhere/api.yaml",
                "openapi: 3.0.3\npaths: {}\ncomponents: {schemas: {A: {type: object},"
                " B: {$ref: 'api.yaml#/components/schemas/A'}}}\n");
  EXPECT_EQ(Json::parse(Bundle(root.string()))["components"]["schemas"]["B"]["$ref"],
            "#/components/schemas/A");
}

TEST_F(BundleDocumentTest, WithoutExternalReferencesNothingIsBundled) {
  Write({{"internal.yaml",
          "# comment kept by sending the file itself\nopenapi: 3.0.3\n"
          "paths: {/a: {get: {responses: {'200': {$ref: '#/components/responses/Ok'}}}}}\n"
          "components: {responses: {Ok: {description: ok}}}\n"},
         {"remote.json", R"({"openapi": "3.0.3", "x": {"$ref": "https://example.com/a.json"}})"},
         {"notes.yaml", "just: [text"},
         {"list.yaml", "- $ref: other.yaml\n"}});
  for (const char* root :
       {"internal.yaml", "remote.json", "notes.yaml", "list.yaml", "none.yaml"}) {
    auto bundled = bundleFile(root);
    ASSERT_TRUE(bundled.has_value()) << root << ": " << bundled.error().message;
    EXPECT_FALSE(bundled->has_value()) << root;
  }
}

TEST_F(BundleDocumentTest, EachBrokenRuleEndsWithTheReferenceAndItsFile) {
  const fs::path outside = dir_.path() / "outside";
  WriteFile(outside / "outside.yaml", "type: string\n");
  Write({{"abs.yaml", "type: string\n"},
         {".hidden/x.yaml", "type: string\n"},
         {"binary.txt", "caf\xe9\n"},
         {"common.yaml", "components: {schemas: {Pet: {type: object}}}\n"},
         {"broken.yaml", "type: [string\n"},
         {"dir.yaml/keep", ""},
         {"schemas/pet.yaml", "properties: {owner: {$ref: '../../outside/outside.yaml'}}\n"}});
  if (!testing::MakeSymbolicLink(outside / "outside.yaml", work() / "link.yaml")) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  if (!testing::MakeFifo(work() / "fifo.yaml")) GTEST_SKIP() << "this system has no FIFOs";

  const std::string abs = (work() / "abs.yaml").string();
  const struct {
    std::string ref;
    std::string reason;
  } cases[] = {
      {abs, "absolute paths are not allowed"},
      {"file://" + abs, "only relative file paths and http(s) URLs can be referenced"},
      {"../outside/outside.yaml", "it lies outside the current directory"},
      {".hidden/x.yaml", "names starting with \".\" are not allowed"},
      {"sub/../.hidden/x.yaml", "names starting with \".\" are not allowed"},
      {"link.yaml", "it leads outside the current directory through a symbolic link"},
      {"binary.txt", "it is not UTF-8 text"},
      {"http://localhost:9090/common.yaml",
       "it leads to a server on your own machine, which the service cannot reach"},
      {"missing.yaml", "no such file or directory"},
      {"dir.yaml", "it is not a regular file"},
      {"fifo.yaml", "it is not a regular file"},
      {"common.yaml#/components/schemas/Nope",
       "the pointer '/components/schemas/Nope' matches nothing"},
      {"common.yaml#Pet", "the pointer 'Pet' matches nothing"},
      {"broken.yaml",
       "it cannot be parsed: invalid YAML at line 2, column 1: did not find "
       "expected ',' or ']'"},
  };
  for (const auto& c : cases) {
    WriteFile(
        work() / "openapi.yaml",
        "openapi: 3.0.3\ncomponents: {schemas: {A: {properties: {a: {$ref: '" + c.ref + "'}}}}}\n");
    EXPECT_EQ(Error("openapi.yaml"),
              "The reference '" + c.ref + "' in 'openapi.yaml' cannot be bundled: " + c.reason);
  }
  // The user's machine in the other spellings its resolver reads.
  for (const std::string host :
       {"127.1", "2130706433", "0x7f.1", "0177.0.0.1", "0", "[::ffff:7f00:1]", "[0::1]"}) {
    const std::string ref = "http://" + host + ":9090/common.yaml";
    WriteFile(work() / "openapi.yaml", "openapi: 3.0.3\nx: {$ref: '" + ref + "'}\n");
    EXPECT_EQ(Error("openapi.yaml"), "The reference '" + ref +
                                         "' in 'openapi.yaml' cannot be bundled: it leads to a "
                                         "server on your own machine, which the service cannot "
                                         "reach");
  }

  // The file holding the reference is named as the current directory sees it.
  WriteFile(work() / "openapi.yaml",
            "openapi: 3.0.3\ncomponents: {schemas: {A: {$ref: 'schemas/pet.yaml'}}}\n");
  EXPECT_EQ(Error("./openapi.yaml"),
            "The reference '../../outside/outside.yaml' in 'schemas/pet.yaml' cannot be "
            "bundled: it lies outside the current directory");
}

TEST_F(BundleDocumentTest, LimitsCountTheRootAndEveryDocumentRead) {
  Write(kCycle);  // four documents, the root included
  EXPECT_EQ(Error("openapi.yaml", {.max_documents = 4}), "bundled");
  EXPECT_EQ(Error("openapi.yaml", {.max_documents = 3}),
            "The reference 'tag.yaml' in 'schemas/owner.json' cannot be bundled: more than 3 "
            "documents would be read");
  const std::uintmax_t root = fs::file_size("openapi.yaml");
  EXPECT_EQ(Error("openapi.yaml", {.max_bytes = root + 10}),
            "The reference 'schemas/pet.yaml' in 'openapi.yaml' cannot be bundled: the documents "
            "would exceed " +
                std::to_string(root + 10) + " bytes in all");
  // A root over the limit is sent as it is.
  auto bundled = bundleFile("openapi.yaml", {.max_bytes = root - 1});
  ASSERT_TRUE(bundled.has_value());
  EXPECT_FALSE(bundled->has_value());
}

TEST_F(BundleDocumentTest, CopiesInPlaceCannotGrowWithoutBound) {
  // Each file refers twice to the next: 2^12 copies of the last one.
  Files files = {{"openapi.yaml", "openapi: 3.0.3\nx-start: {$ref: 'f0.yaml'}\n"}};
  for (int i = 0; i < 12; ++i) {
    const std::string next = "f" + std::to_string(i + 1) + ".yaml";
    files.push_back({"f" + std::to_string(i) + ".yaml",
                     "a: {$ref: '" + next + "'}\nb: {$ref: '" + next + "'}\n"});
  }
  files.push_back({"f12.yaml", "leaf: true\n"});
  Write(files);
  EXPECT_EQ(Error("openapi.yaml"), "bundled");
  const std::string error = Error("openapi.yaml", {.max_copied_values = 5000});
  EXPECT_TRUE(error.ends_with("cannot be bundled: copies in place would exceed 5000 values"))
      << error;
}

// What is written is bounded as what is read: a text referred to hundreds of
// times is embedded as often, and the bundle passes the limit long before
// the documents read do.
TEST_F(BundleDocumentTest, TheBundleIsBoundedByWhatItWrites) {
  std::string root =
      "openapi: 3.0.3\ninfo: {title: Many, version: '1'}\npaths:\n  /a:\n    get:\n"
      "      responses: {'200': {description: ok}}\n      x-codeSamples:\n";
  for (int i = 0; i < 300; ++i) root += "        - {lang: Text, source: {$ref: 'big.txt'}}\n";
  Write({{"openapi.yaml", root}, {"big.txt", std::string(std::size_t{16} << 10, 'x')}});
  EXPECT_EQ(Error("openapi.yaml", {.max_bytes = std::uintmax_t{1} << 20}),
            "The document 'openapi.yaml' cannot be bundled: the bundle would exceed 1 MiB");
  EXPECT_EQ(Error("openapi.yaml"), "bundled");
}

// Every byte of the bundle counts once, the copies in place and the placed
// values included, and what is written and then left out counts no more: a
// bundle of exactly the limit passes, one byte less does not.
TEST_F(BundleDocumentTest, TheBundleCountsEachOfItsBytesOnce) {
  const Files overrides = {
      {"openapi.yaml", R"(openapi: 3.0.3
info: {title: Overrides, version: "1"}
paths:
  /a:
    $ref: 'a.yaml'
    get: {$ref: 'get.yaml'}
  /b: {$ref: 'b.yaml', summary: the root's}
)"},
      // The copy's own `get`, written, gives way to the root's.
      {"a.yaml", "summary: a\nget: {$ref: 'get.yaml'}\n"},
      {"b.yaml", "$ref: 'a.yaml'\n"},
      {"get.yaml",
       "responses: {'200': {description: ok, content: {application/json: {schema: {$ref: "
       "'pet.yaml'}}}}}\n"},
      {"pet.yaml", "type: object\nproperties: {name: {type: string}}\n"}};
  const Files onlyAReference = {
      {"openapi.yaml", "$ref: 'api/real.yaml'\n"},
      {"api/real.yaml",
       "openapi: 3.0.3\ninfo: {title: Real, version: '1'}\npaths:\n  /a:\n    get:\n"
       "      responses:\n        '200':\n          description: ok\n"
       "          content: {application/json: {schema: {$ref: 'a.yaml'}}}\n"},
      {"api/a.yaml", "type: string\n"}};
  // A root component whose content is written in its place.
  const Files adopted = {
      {"openapi.yaml",
       "openapi: 3.0.3\ninfo: {title: Adopted, version: '1'}\npaths: {}\n"
       "components: {schemas: {Pet: {$ref: 'pet.yaml'}}}\n"},
      {"pet.yaml", "type: object\nproperties: {name: {type: string}, tag: {$ref: 'tag.yaml'}}\n"},
      {"tag.yaml", "type: string\n"}};
  const Files texts = {{"openapi.yaml",
                        "openapi: 3.0.3\ninfo: {title: Texts, version: '1'}\npaths: {}\n"
                        "x-a: [{$ref: 'note.txt'}, {$ref: 'note.txt'}, {$ref: 'note.txt'}]\n"},
                       {"note.txt", std::string(200, 'n')}};
  const struct {
    const char* name;
    const Files* files;
  } cases[] = {
      {"cycle", &kCycle},        {"texts", &texts},
      {"overrides", &overrides}, {"only a reference", &onlyAReference},
      {"adopted", &adopted},
  };
  for (const auto& c : cases) {
    Write(*c.files, c.name);
    const std::string root = (fs::path(c.name) / "openapi.yaml").string();
    const std::string bundle = Bundle(root);
    EXPECT_EQ(Error(root, {.max_bytes = bundle.size()}), "bundled") << c.name;
    EXPECT_EQ(Error(root, {.max_bytes = bundle.size() - 1}),
              "The document '" + root + "' cannot be bundled: the bundle would exceed " +
                  std::to_string(bundle.size() - 1) + " bytes")
        << c.name;
  }
}

// The route of a file sends nothing but a regular file of at most 256 MiB,
// and opens nothing else: a FIFO would block, /dev/zero never end.
TEST_F(BundleDocumentTest, TheRootMustBeARegularFileOfAtMost256MiB) {
  if (!testing::MakeFifo(work() / "fifo.json")) GTEST_SKIP() << "this system has no FIFOs";
  fs::create_symlink("/dev/zero", work() / "zero.json");
  Write({{"huge.yaml", ""}, {"limit.yaml", ""}});
  fs::resize_file(work() / "huge.yaml", (std::uintmax_t{256} << 20) + 1);  // sparse
  fs::resize_file(work() / "limit.yaml", std::uintmax_t{256} << 20);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {{"fifo.json", "it is not a regular file"},
               {"./zero.json", "it is not a regular file"},
               {".", "it is not a regular file"},
               {"huge.yaml", "it is larger than 256 MiB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Error(c.path), "Unable to retrieve the OpenAPI definition from local file '" +
                                 c.path + "':\n" + c.reason);
  }
  // At the limit it is sent as it is (too large to bundle), and a missing
  // file is left to the upload to report.
  for (const char* path : {"limit.yaml", "missing.yaml"}) {
    auto bundled = bundleFile(path);
    ASSERT_TRUE(bundled.has_value()) << path << ": " << bundled.error().message;
    EXPECT_FALSE(bundled->has_value()) << path;
  }
}

TEST_F(BundleDocumentTest, AReferenceWrittenThroughATaggedAliasIsBundled) {
  Write({{"openapi.yaml",
          "openapi: 3.0.3\npaths: {}\ncomponents:\n  schemas:\n"
          "    A: {&k !<tag:yaml.org,2002:str> \"$ref\": '#/components/schemas/B'}\n"
          "    B: {type: object}\n"
          "    C: {*k : ./other.yaml#/X}\n"},
         {"other.yaml", "X: {type: string}\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  EXPECT_EQ(Json::parse(bundle)["components"]["schemas"]["C"]["type"], "string");
}

TEST_F(BundleDocumentTest, YamlAliasesOfEveryDocumentReadShareOneBound) {
  const std::string big(std::size_t{300} << 10, 'x');  // 307,201 bytes a copy
  const std::string twice = "a: &a " + big + "\nb: [*a, *a]\n";
  Write({{"openapi.yaml",
          "openapi: 3.0.3\nx-a: &a " + big + "\nx-b: [*a, *a]\nx-c: {$ref: 'more.yaml'}\n"},
         {"alone.yaml", "openapi: 3.0.3\nx-c: {$ref: 'more.yaml'}\n"},
         {"more.yaml", twice},
         {"bomb.yaml", "openapi: 3.0.3\nx-c: {$ref: 'more.yaml'}\n" + twice + "c: [*a, *a]\n"}});
  const BundleLimits limits{.max_alias_bytes = std::size_t{1} << 20};
  EXPECT_EQ(Error("alone.yaml", limits), "bundled");
  EXPECT_EQ(Error("openapi.yaml", limits),
            "The document 'more.yaml' cannot be bundled: YAML aliases expand the documents read "
            "to more than 1 MiB");
  EXPECT_EQ(Error("bomb.yaml", limits),
            "The document 'bomb.yaml' cannot be bundled: YAML aliases expand the documents read "
            "to more than 1 MiB");
}

// References into one large object, and a reference with many siblings:
// each member is found through an index, so that the bundle takes time in
// proportion to the document (it took minutes at 300,000 members).
TEST_F(BundleDocumentTest, ManyReferencesIntoOneLargeObjectAndManySiblingsBundle) {
  constexpr int kCount = 10'000;
  std::string common = R"({"components": {"schemas": {)";
  std::string properties;
  std::string siblings;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    const char* comma = i == 0 ? "" : ",";
    common += comma + ("\"S" + n + "\": {\"type\": \"integer\", \"minimum\": " + n + "}");
    properties +=
        comma + ("\"f" + n + "\": {\"$ref\": \"common.json#/components/schemas/S" + n + "\"}");
    siblings += ", \"m" + n + "\": " + n;
  }
  Write(
      {{"common.json", common + "}}}"},
       {"base.json", R"({"kind": "base", "m7": "replaced"})"},
       {"openapi.json",
        R"({"openapi": "3.0.3", "paths": {}, "components": {"schemas": {"Big": {"type": "object",)"
        R"( "properties": {)" +
            properties + R"(}}}}, "x-wide": {"$ref": "base.json")" + siblings + "}}"}});
  // Json::parse searches each object member by member as it fills it.
  const auto parsed = json::ParseJson(Bundle("openapi.json"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  const Json& tree = *parsed;
  const Json& schemas = tree["components"]["schemas"];
  ASSERT_EQ(schemas.size(), kCount + 1u);
  EXPECT_EQ(schemas["Big"]["properties"]["f1234"]["$ref"], "#/components/schemas/S1234");
  EXPECT_EQ(schemas["S1234"]["minimum"], 1234);
  const Json& wide = tree["x-wide"];
  ASSERT_EQ(wide.size(), kCount + 1u);
  EXPECT_EQ(wide["kind"], "base");
  EXPECT_EQ(wide["m7"], 7);
  EXPECT_EQ(wide["m9999"], 9999);
}

TEST_F(BundleDocumentTest, EachFileIsReadOnceFromTheUsersServer) {
  Write(kCycle);
  FakeService local;
  for (const auto& [name, content] : kCycle) {
    local.Answer("GET", "/api/" + name, 200, content, "text/plain");
  }
  // A second copy of pet.yaml refers to the first through a longer path, and
  // the root also points at a document on another host, which stays a URL.
  std::string root = kCycle[0].second;
  root += "  /remote:\n    $ref: https://schemas.example.com/remote.yaml\n";
  root +=
      "  /again:\n    get:\n      responses:\n        '200':\n          description: again\n"
      "          content: {application/json: {schema: {$ref: 'schemas/../schemas/pet.yaml'}}}\n";
  local.Answer("GET", "/api/openapi.yaml", 200, root, "text/plain");
  const auto transport = host::http::NewCurlTransport({});
  const std::string url = local.Url("/api/openapi.yaml");
  auto bundled = bundleFromLocalHost(url, root, *transport);
  ASSERT_TRUE(bundled.has_value()) << bundled.error().message;
  ASSERT_TRUE(bundled->has_value());
  const Json tree = Json::parse(**bundled);
  EXPECT_EQ(tree["paths"]["/remote"]["$ref"], "https://schemas.example.com/remote.yaml");
  EXPECT_EQ(tree["paths"]["/again"]["get"]["responses"]["200"]["content"]["application/json"]
                ["schema"]["$ref"],
            "#/components/schemas/pet");
  Json trimmed = tree;  // the original on disk has neither path
  trimmed["paths"].erase("/remote");
  trimmed["paths"].erase("/again");
  EXPECT_TRUE(MatchesOriginal(trimmed.dump(), "openapi.yaml"));
  for (const char* path :
       {"/api/schemas/pet.yaml", "/api/schemas/owner.json", "/api/schemas/tag.yaml"}) {
    EXPECT_EQ(local.RequestsTo("GET", path).size(), 1u) << path;
  }
  EXPECT_EQ(local.RequestsTo("GET", "/api/openapi.yaml").size(), 0u);
}

// Another server of the user's machine is refused before anything is sent
// anywhere: the service could never reach it.
TEST_F(BundleDocumentTest, TheUsersServerMustServeEachReferencedDocument) {
  FakeService local;
  FakeService other;
  local.Answer("GET", "/missing.yaml", 404, R"({"error": "not found"})");
  local.Answer("GET", "/bad.txt", 200, "caf\xe9", "text/plain");
  other.Answer("GET", "/common.yaml", 200, "type: string\n", "text/plain");
  const auto transport = host::http::NewCurlTransport({});
  const std::string url = local.Url("/openapi.json");
  const std::string own =
      "it leads to a server on your own machine, which the service cannot reach";
  const struct {
    std::string ref;
    std::string reason;
  } cases[] = {
      {"missing.yaml", "the server answered with status 404"},
      {".git/config.yaml", "names starting with \".\" are not allowed"},
      {"file:///etc/passwd", "only http and https references can be followed"},
      {"bad.txt", "it is not UTF-8 text"},
      {other.Url("/common.yaml"), own},
      {"http://localhost:9090/common.yaml", own},
      {"http://LOCALHOST./common.yaml", own},
      {"https://api.localhost/common.yaml", own},
      {"http://127.0.0.2:8080/common.yaml", own},
      {"http://127.1:8080/common.yaml", own},
      {"http://0.0.0.0:8080/common.yaml", own},
      {"http://[::ffff:7f00:1]:8080/common.yaml", own},
      {"http://[::1]:9090/common.yaml", own},
  };
  for (const auto& c : cases) {
    const std::string root = R"({"openapi": "3.0.3", "x": {"$ref": ")" + c.ref + R"("}})";
    auto bundled = bundleFromLocalHost(url, root, *transport);
    ASSERT_FALSE(bundled.has_value()) << c.ref;
    EXPECT_EQ(bundled.error().message,
              "The reference '" + c.ref + "' in '" + url + "' cannot be bundled: " + c.reason);
  }
  EXPECT_EQ(other.RequestCount(), 0u);
}

// The transport follows no redirect of a referenced document: one to the same
// server is followed here, hop by hop, and one to any other server is
// refused before that server hears of it.
TEST_F(BundleDocumentTest, RedirectsOfTheUsersServerAreFollowedOnlyOnThatServer) {
  FakeService local;
  FakeService elsewhere;
  const auto redirect = [](int status, std::string location) {
    return testing::FakeAnswer{.status = status,
                               .body = "",
                               .content_type = "text/plain",
                               .headers = {{"Location", location}}};
  };
  local.Answer("GET", "/api/schemas/pet.yaml", redirect(302, "/v2/pet.yaml"));
  local.Answer("GET", "/v2/pet.yaml", redirect(308, "pets/pet.yaml"));
  local.Answer("GET", "/v2/pets/pet.yaml", 200,
               "type: object\nproperties: {owner: {$ref: owner.yaml}}\n", "text/plain");
  local.Answer("GET", "/v2/pets/owner.yaml", 200, "type: string\n", "text/plain");
  local.Answer("GET", "/away.yaml", redirect(307, elsewhere.Url("/away.yaml")));
  local.Answer("GET", "/loop.yaml", redirect(301, "/loop.yaml"));
  local.Answer("GET", "/hidden.yaml", redirect(302, "/.git/x.yaml"));
  elsewhere.Answer("GET", "/away.yaml", 200, "type: string\n", "text/plain");
  const auto transport = host::http::NewCurlTransport({});
  const std::string url = local.Url("/api/openapi.json");
  const auto bundle = [&](const std::string& ref) {
    return bundleFromLocalHost(url, R"({"openapi": "3.0.3", "x": {"$ref": ")" + ref + R"("}})",
                               *transport);
  };

  auto followed = bundle("schemas/pet.yaml");
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  ASSERT_TRUE(followed->has_value());
  EXPECT_EQ(Json::parse(**followed)["x"]["properties"]["owner"]["type"], "string");

  const struct {
    std::string ref;
    std::string reason;
  } cases[] = {
      {"../away.yaml", "it is redirected to another server"},
      {"../loop.yaml", "it is redirected more than 10 times"},
      {"../hidden.yaml", "names starting with \".\" are not allowed"},
  };
  for (const auto& c : cases) {
    auto refused = bundle(c.ref);
    ASSERT_FALSE(refused.has_value()) << c.ref;
    EXPECT_EQ(refused.error().message,
              "The reference '" + c.ref + "' in '" + url + "' cannot be bundled: " + c.reason);
  }
  EXPECT_EQ(elsewhere.RequestCount(), 0u);
  EXPECT_EQ(local.RequestsTo("GET", "/loop.yaml").size(), 11u);
  EXPECT_TRUE(local.RequestsTo("GET", "/.git/x.yaml").empty());
}

TEST_F(BundleDocumentTest, AFileIsNamedAfterItsStemNumbersIncluded) {
  Write({{"openapi.yaml", R"(openapi: 3.0.3
info: {title: Numbers, version: "1"}
paths:
  /a:
    get:
      responses:
        "400": {$ref: 'responses/400.yaml'}
        "404": {$ref: 'responses/all.yaml#/404'}
        "409": {$ref: 'responses/409 conflict.yaml'}
        "410": {$ref: 'other/400.yaml'}
)"},
         {"responses/400.yaml", "description: bad\n"},
         {"responses/all.yaml", "'404': {description: missing}\n"},
         {"responses/409 conflict.yaml", "description: conflict\n"},
         {"other/400.yaml", "description: gone\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  std::vector<std::string> names;
  for (const auto& member : tree["components"]["responses"].items()) {
    names.push_back(member.key());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"400", "all_404", "409_conflict", "400_2"}));
}

TEST_F(BundleDocumentTest, TreesOfThousandsOfFilesBundle) {
  constexpr int kFiles = 2'500;
  Files files;
  std::string root =
      "openapi: 3.0.3\ninfo: {title: Many, version: '1'}\npaths: {}\n"
      "components:\n  schemas:\n    All:\n      type: object\n      properties:\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    root += "        f" + n + ": {$ref: 'schemas/s" + n + ".yaml'}\n";
    files.push_back({"schemas/s" + n + ".yaml", "type: integer\nminimum: " + n + "\n"});
  }
  files.push_back({"openapi.yaml", root});
  Write(files);
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  EXPECT_EQ(Json::parse(bundle)["components"]["schemas"].size(), kFiles + 1u);
}

// Code samples and the like are kept as files of their own: they are sent as
// their text, byte for byte.
TEST_F(BundleDocumentTest, OtherFilesAreEmbeddedAsTheirText) {
  const std::string script = "curl -X POST https://api.example.com/tx \\\n  -d '{\"a\": 1}'\n";
  Write({{"spec/openapi.yaml", R"(openapi: 3.0.3
info: {title: Samples, version: "1"}
paths:
  /tx:
    post:
      responses: {"200": {description: ok}}
      x-codeSamples:
        - {lang: Shell, source: {$ref: ../code_samples/Shell/tx_submit/post.sh}}
        - {lang: Text, source: {$ref: '../code_samples/notes.TXT'}}
      x-config: {$ref: ../code_samples/config}
)"},
         {"code_samples/Shell/tx_submit/post.sh", script},
         {"code_samples/notes.TXT", "caf\xc3\xa9: [not yaml\n"},
         {"code_samples/config", "mode: fast\n"}});
  const std::string bundle = Bundle("spec/openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "spec/openapi.yaml"));
  const Json post = Json::parse(bundle)["paths"]["/tx"]["post"];
  EXPECT_EQ(post["x-codeSamples"][0]["source"], script);
  EXPECT_EQ(post["x-codeSamples"][1]["source"], "caf\xc3\xa9: [not yaml\n");
  // A name without an extension is a document.
  EXPECT_EQ(post["x-config"], Json::parse(R"({"mode": "fast"})"));

  FakeService local;
  local.Answer("GET", "/api/samples/post.sh", 200, script, "text/plain");
  local.Answer("GET", "/api/config", 200, "mode: fast\n", "text/plain");
  const std::string root =
      R"({"openapi": "3.0.3", "x-a": {"$ref": "samples/post.sh"}, "x-b": {"$ref": "config"}})";
  const auto transport = host::http::NewCurlTransport({});
  auto fetched = bundleFromLocalHost(local.Url("/api/openapi.json"), root, *transport);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  ASSERT_TRUE(fetched->has_value());
  EXPECT_EQ(Json::parse(**fetched),
            Json({{"openapi", "3.0.3"}, {"x-a", script}, {"x-b", {{"mode", "fast"}}}}));
}

// A map of path items has no section in any version, and a single path item
// has one from OpenAPI 3.1 on: the bundle stays valid for its version.
TEST_F(BundleDocumentTest, PathItemsLandWhereTheirVersionAllows) {
  const std::string paths =
      "/pets:\n  get: {responses: {'200': {description: ok}}}\n"
      "/cats: {$ref: './cats.yaml'}\n";
  const std::string cats = "get: {responses: {'200': {description: cats}}}\n";
  const struct {
    std::string head;
    bool pathItems;
  } cases[] = {
      {"openapi: 3.0.3", false},
      {"openapi: 3.1.0", true},
      {"swagger: '2.0'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::string root =
        c.head + "\ninfo: {title: Paths, version: '1'}\npaths: {$ref: './paths.yaml'}\n";
    if (c.pathItems) root += "webhooks: {$ref: './hooks.yaml'}\n";
    Write({{"openapi.yaml", root},
           {"paths.yaml", paths},
           {"cats.yaml", cats},
           {"hooks.yaml", "newPet: {$ref: './cats.yaml'}\n"}});
    const std::string bundle = Bundle("openapi.yaml");
    EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
    const Json tree = Json::parse(bundle);
    EXPECT_EQ(MisplacedReferences(tree), std::vector<std::string>{}) << bundle;
    EXPECT_TRUE(tree["paths"].contains("/pets")) << bundle;
    if (c.pathItems) {
      EXPECT_EQ(tree["paths"]["/cats"]["$ref"], "#/components/pathItems/cats");
      EXPECT_EQ(tree["webhooks"]["newPet"]["$ref"], "#/components/pathItems/cats");
      EXPECT_EQ(tree["components"].size(), 1u) << bundle;
    } else {
      EXPECT_EQ(tree["paths"]["/cats"],
                Json::parse(R"({"get": {"responses": {"200": {"description": "cats"}}}})"));
      EXPECT_FALSE(tree.contains("components")) << bundle;
    }
  }
}

TEST_F(BundleDocumentTest, APointerThatPassesThroughAReferenceIsFollowedThere) {
  Write({{"openapi.yaml", R"(openapi: 3.0.3
info: {title: Through, version: "1"}
paths:
  /pets:
    get:
      responses:
        "200":
          description: ok
          content: {application/json: {schema: {$ref: './wrap.yaml#/schemas/Pet'}}}
        "201":
          description: ok
          content: {application/json: {schema: {$ref: './wrap.yaml#/schemas/Pet/properties/tag'}}}
        "202":
          description: ok
          content: {application/json: {schema: {$ref: './schemas.yaml#/Pet'}}}
)"},
         {"wrap.yaml", "schemas: {$ref: './schemas.yaml'}\n"},
         {"schemas.yaml",
          "Pet: {type: object, properties: {tag: {$ref: '#/Tag'}}}\n"
          "Tag: {type: string}\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  const Json& responses = tree["paths"]["/pets"]["get"]["responses"];
  // One place however the pointer reaches it.
  for (const char* status : {"200", "202"}) {
    EXPECT_EQ(responses[status]["content"]["application/json"]["schema"]["$ref"],
              "#/components/schemas/Pet")
        << status;
  }
  EXPECT_EQ(tree["components"]["schemas"].size(), 2u) << bundle;

  // References that lead back to each other along a pointer end the bundle.
  Write({{"loop.yaml", "a: {$ref: '#/b'}\nb: {$ref: '#/a'}\n"},
         {"openapi.yaml", "openapi: 3.0.3\nx-a: {$ref: 'loop.yaml#/a/c'}\n"}});
  EXPECT_EQ(Error("openapi.yaml"),
            "The reference 'loop.yaml#/a/c' in 'openapi.yaml' cannot be bundled: its pointer "
            "passes through references that lead back to each other");
  // A chain of them ends at a bound instead of the end of the stack.
  Files chain = {{"openapi.yaml", "openapi: 3.0.3\nx-a: {$ref: 'c0.yaml#/x/y'}\n"}};
  for (int i = 0; i < 2100; ++i) {
    chain.push_back({"c" + std::to_string(i) + ".yaml",
                     "x: {$ref: 'c" + std::to_string(i + 1) + ".yaml#/x/y'}\n"});
  }
  chain.push_back({"c2100.yaml", "x: {y: 1}\n"});
  Write(chain);
  const std::string nested = Error("openapi.yaml");
  EXPECT_TRUE(nested.ends_with("cannot be bundled: its references nest too deeply")) << nested;
  Write({{"remote.yaml", "a: {$ref: 'https://schemas.example.com/a.yaml'}\n"},
         {"openapi.yaml", "openapi: 3.0.3\nx-a: {$ref: 'remote.yaml#/a/c'}\n"}});
  EXPECT_EQ(Error("openapi.yaml"),
            "The reference 'https://schemas.example.com/a.yaml' in 'remote.yaml' cannot be "
            "bundled: a pointer leads through it to a document elsewhere, which is not bundled");
}

TEST_F(BundleDocumentTest, NamesCopiedInPlaceAreTakenBeforeAnyIsGiven) {
  Write({{"openapi.yaml", R"(openapi: 3.0.3
info: {title: Names, version: "1"}
paths:
  /a:
    get:
      responses:
        "200": {description: a, content: {application/json: {schema: {$ref: 'Problem.yaml'}}}}
components:
  schemas: {$ref: ./schemas.yaml}
)"},
         {"schemas.yaml",
          "Error: {type: object, properties: {problem: {$ref: ./Problem.yaml}}}\n"
          "Problem: {type: string}\nOther: {$ref: '#/Problem'}\n"},
         {"Problem.yaml", "type: object\nproperties: {code: {type: integer}}\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json schemas = Json::parse(bundle)["components"]["schemas"];
  EXPECT_EQ(schemas["Problem"], Json::parse(R"({"type": "string"})"));
  EXPECT_EQ(schemas["Other"]["$ref"], "#/components/schemas/Problem");
  std::vector<std::string> names;
  for (const auto& member : schemas.items()) names.push_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{"Error", "Problem", "Other", "Problem_2"}));
}

// The bundle is written as its parts are finished, never as one tree: the
// root keeps the references whose content is written in their place, and a
// value placed in a section is walked at once, even while a copy in place
// is being made.
TEST_F(BundleDocumentTest, PartsWrittenAsTheyAreFinishedMakeTheWholeBundle) {
  Write({{"openapi.yaml", R"(openapi: 3.0.3
info: {title: Parts, version: "1"}
paths:
  /p: {$ref: 'paths/p.yaml'}
  /q: {$ref: 'paths/q.yaml'}
components:
  schemas:
    Pet: {$ref: 'schemas/pet.yaml'}
)"},
         // A copy in place whose schema, placed and walked at once, copies
         // the same file in place again.
         {"paths/p.yaml",
          "get:\n  responses:\n    '200':\n      description: ok\n"
          "      content: {application/json: {schema: {$ref: '../schemas/s.yaml'}}}\n"},
         {"schemas/s.yaml", "type: object\nx-origin: {$ref: '../paths/p.yaml'}\n"},
         // Pointers into the root that pass through a root component
         // whose content was written in its place.
         {"paths/q.yaml",
          "get:\n  responses:\n    '200':\n      description: {$ref: "
          "'../openapi.yaml#/components/schemas/Pet/description'}\n"
          "      content: {application/json: {schema: {$ref: "
          "'../openapi.yaml#/components/schemas/Pet/properties/name'}}}\n"},
         {"schemas/pet.yaml",
          "type: object\ndescription: the file's words\nproperties: {name: {type: string}}\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  EXPECT_EQ(tree["components"]["schemas"]["s"]["x-origin"]["get"]["responses"]["200"]["content"]
                ["application/json"]["schema"]["$ref"],
            "#/components/schemas/s");
  const Json& ok = tree["paths"]["/q"]["get"]["responses"]["200"];
  EXPECT_EQ(ok["description"]["$ref"], "#/components/schemas/Pet/description");
  EXPECT_EQ(ok["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/Pet/properties/name");
}

// A pointer into the root may pass through a reference of the root to a
// file, whether or not that reference was met yet.
TEST_F(BundleDocumentTest, PointersIntoTheRootPassThroughItsReferencesToFiles) {
  Write({{"openapi.yaml", R"(openapi: 3.0.3
info: {title: Through, version: "1"}
paths:
  /a:
    get:
      responses:
        "200": {description: a, content: {application/json: {schema: {$ref: 'pet.yaml'}}}}
  /b: {$ref: 'b.yaml'}
  /c:
    get:
      responses:
        "200": {description: c, content: {application/json: {schema: {$ref: 'owner.yaml'}}}}
)"},
         {"pet.yaml", "type: object\nproperties: {name: {type: string}}\n"},
         {"owner.yaml", "type: object\nproperties: {id: {type: integer}}\n"},
         {"b.yaml",
          "get:\n  responses:\n    '200':\n      description: b\n      content:\n"
          "        application/json:\n          schema:\n            type: object\n"
          "            properties:\n"
          "              name: {$ref: 'openapi.yaml#/paths/~1a/get/responses/200/content/"
          "application~1json/schema/properties/name'}\n"
          "              id: {$ref: 'openapi.yaml#/paths/~1c/get/responses/200/content/"
          "application~1json/schema/properties/id'}\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json properties = Json::parse(bundle)["paths"]["/b"]["get"]["responses"]["200"]["content"]
                                             ["application/json"]["schema"]["properties"];
  EXPECT_EQ(properties["name"]["$ref"], "#/components/schemas/pet/properties/name");
  // The file not placed yet, what the pointer leads to is placed alone.
  EXPECT_EQ(properties["id"]["$ref"], "#/components/schemas/id");
}

// Values placed while many walks are open wait their turn instead of
// nesting deeper.
TEST_F(BundleDocumentTest, ALongChainOfFilesBundles) {
  constexpr int kFiles = 600;
  Files files = {{"openapi.yaml",
                  "openapi: 3.0.3\ninfo: {title: Chain, version: '1'}\npaths: {}\n"
                  "components: {schemas: {Head: {$ref: 'chain/c0.yaml'}}}\n"}};
  for (int i = 0; i < kFiles; ++i) {
    const std::string next =
        i + 1 < kFiles ? "{$ref: 'c" + std::to_string(i + 1) + ".yaml'}" : "{$ref: 'c0.yaml'}";
    files.push_back(
        {"chain/c" + std::to_string(i) + ".yaml",
         "type: object\nproperties:\n  value: {type: integer}\n  next: " + next + "\n"});
  }
  Write(files);
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  EXPECT_EQ(Json::parse(bundle)["components"]["schemas"].size(), static_cast<std::size_t>(kFiles));
}

// A root that is nothing but a reference is the document it refers to.
TEST_F(BundleDocumentTest, ARootThatIsOnlyAReferenceBundles) {
  Write({{"openapi.yaml", "$ref: 'api/real.yaml'\n"},
         {"api/real.yaml",
          "openapi: 3.0.3\ninfo: {title: Real, version: '1'}\npaths:\n  /a:\n    get:\n"
          "      responses:\n        '200':\n          description: ok\n"
          "          content: {application/json: {schema: {$ref: 'a.yaml'}}}\n"},
         {"api/a.yaml", "type: string\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  EXPECT_EQ(tree["info"]["title"], "Real");
  EXPECT_EQ(tree["components"]["schemas"]["a"]["type"], "string");
}

}  // namespace
}  // namespace oxtel::plugin::openapi
