// The fixture of the bundle's tests: a resolver of references independent of
// the bundler, which checks a bundle against its split original, the split
// trees the tests bundle, and a test fixture that runs each test in a fresh
// current directory.
#pragma once

#include "plugin/openapi/bundle.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "host/common/http/curl_transport.h"
#include "host/common/http/url.h"
#include "support/fake_services.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/json_decode.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi::bundle_testing {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::FakeService;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using Files = std::vector<std::pair<std::string, std::string>>;

// --- A resolver of references, independent of the bundler -----------------

inline Json ParseAny(const std::string& text) {
  if (auto parsed = json::ParseJson(text)) return *parsed;
  auto yaml = json::ParseYaml(text);
  EXPECT_TRUE(yaml.has_value()) << yaml.error().message;
  return yaml ? *yaml : Json();
}

// A file whose name has an extension other than .json, .yaml and .yml is
// taken as its text.
inline Json LoadFile(const std::string& path) {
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

inline std::string Escape(const std::string& key);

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

inline std::string Escape(const std::string& key) {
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
inline bool Same(Documents& left, Place a, Documents& right, Place b,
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
inline ::testing::AssertionResult MatchesOriginal(const std::string& bundle, const fs::path& root) {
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
inline std::vector<std::string> MisplacedReferences(const Json& bundle) {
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
inline const Files kCycle = {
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
inline const Files kShared = {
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

inline const Files kSwagger = {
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
inline const Files kClash = {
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

}  // namespace oxtel::plugin::openapi::bundle_testing
