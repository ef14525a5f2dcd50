// Bundling of split documents. Every bundle is checked against the split
// original by following all references on both sides and comparing what
// they reach, so that a bundle that loses, duplicates wrongly or misdirects a
// reference fails whatever its layout.
#include "plugin/openapi/bundle.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/openapi/bundle_fixture.h"

namespace oxtel::plugin::openapi {
namespace {

using namespace bundle_testing;

// The references run from the root to pet, from there to owner, to tag and back to pet. A document
// has to be known under its name by the time the cycle closes, or following it would never end or
// would place pet a second time.
TEST_F(BundleDocumentTest, SchemaSplitOverThreeFilesWithACycle) {
  Write(kCycle);
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  const Json tree = Json::parse(bundle);
  EXPECT_EQ(tree["paths"]["/pets"]["get"]["responses"]["200"]["content"]["application/json"]
                ["schema"]["items"]["$ref"],
            "#/components/schemas/pet");
  // Json keeps members in the order they were written, so this comparison also checks the order of
  // placement: pet, owner, tag is the order in which the references reach them, not the sorted
  // one.
  std::vector<std::string> names;
  for (const auto& member : tree["components"]["schemas"].items()) names.push_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{"pet", "owner", "tag"}));
  // The closing step of the cycle has to reuse the name pet already has.
  EXPECT_EQ(tree["components"]["schemas"]["tag"]["properties"]["pet"]["$ref"],
            "#/components/schemas/pet");
}

// What a shared file refers to goes to the section of its own kind: the schema inside the
// parameter Limit becomes schemas/Count, and the one inside the response NotFound becomes
// schemas/Error. The components are parsed again as nlohmann::json, which sorts its keys, because
// Json compares members in order.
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
  // Both paths must end at the same component. A second placement would give one of them a name
  // with a suffix.
  for (const char* path : {"/pets", "/owners"}) {
    EXPECT_EQ(tree["paths"][path]["get"]["parameters"][0]["$ref"], "#/components/parameters/Limit");
    EXPECT_EQ(tree["paths"][path]["get"]["responses"]["404"]["$ref"],
              "#/components/responses/NotFound");
  }
  EXPECT_EQ(tree["paths"]["/owners"]["get"]["parameters"][1]["$ref"],
            "#/components/parameters/Offset");
}

// Swagger 2.0 has no "components" object: its sections are members of the root, so a reference
// reads "#/definitions/Pet" rather than "#/components/schemas/Pet".
TEST_F(BundleDocumentTest, SwaggerTwoPlacesDefinitionsParametersAndResponsesAtTheTop) {
  Write(kSwagger);
  const std::string bundle = Bundle("swagger.json");
  EXPECT_TRUE(MatchesOriginal(bundle, "swagger.json"));
  const Json tree = Json::parse(bundle);
  EXPECT_FALSE(tree.contains("components"));
  // The root's own definition that only pointed elsewhere holds the content.
  EXPECT_EQ(tree["definitions"]["Category"]["properties"]["name"]["type"], "string");
  // Pet must point at the root's own Category, which took over the content, and not at a further
  // copy under another name.
  EXPECT_EQ(tree["definitions"]["Pet"]["properties"]["category"]["$ref"], "#/definitions/Category");
  const Json& post = tree["paths"]["/pets"]["post"];
  EXPECT_EQ(post["parameters"][0]["schema"]["$ref"], "#/definitions/Pet");
  EXPECT_EQ(post["parameters"][1]["$ref"], "#/parameters/Trace");
  EXPECT_EQ(post["responses"]["default"]["$ref"], "#/responses/Problem");
  EXPECT_EQ(tree["responses"]["Problem"]["schema"]["$ref"], "#/definitions/Category");
}

// A name already taken is told apart either by a longer form, as in errors_Error, or by a number
// counting from 2, as in item_2 and Error_2. The names are compared in order, so a change in the
// order of placement shows up here too.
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

// The section follows from where a reference stands, not from the file's content: the same kind of
// small YAML mapping becomes a header under "headers" and a link under "links". An extension such
// as x-note has no section, so its content replaces the reference.
TEST_F(BundleDocumentTest, EachKindOfComponentLandsInItsSection) {
  // The key in done.yaml is quoted because a plain YAML key cannot start with a brace. The "#/url"
  // in it belongs to a runtime expression and is no reference to follow.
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
  // Maps each section to its member names; the std::map makes the order of the sections
  // irrelevant. For x-note the member is "text", the file's own key, which shows that the content
  // stands there directly instead of under a name such as "note".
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

// OpenAPI 3.0 has no section for path items, so each of the two paths gets a full copy. The
// reference inside is relative to paths/, not to the root, and has to be rewritten in both copies.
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
  // Two copies of the path item still share one pet schema; copying must not place what the copy
  // refers to again.
  EXPECT_EQ(tree["components"]["schemas"].size(), 1u);
}

// Three references that need no new component. The way back into openapi.yaml becomes a local
// pointer. The "#" in pet.yaml means that whole file, which now lies at #/components/schemas/Pet;
// left as "#" it would mean the whole bundle. The reference to another host keeps its URL.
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

// The root lies outside the current directory, in a folder whose name starts with a dot, and a
// reference to any other file there would be refused for both. "api.yaml" must therefore be
// recognised as the root itself instead of being treated as one more file to read.
TEST_F(BundleDocumentTest, TheRootMayReferToItselfByNameWhereverItLies) {
  const fs::path root =
      WriteFile(dir_.path() / ".elsewhere/api.yaml",
                "openapi: 3.0.3\npaths: {}\ncomponents: {schemas: {A: {type: object},"
                " B: {$ref: 'api.yaml#/components/schemas/A'}}}\n");
  EXPECT_EQ(Json::parse(Bundle(root.string()))["components"]["schemas"]["B"]["$ref"],
            "#/components/schemas/A");
}

// Five ways to end without a bundle and without an error: references that stay inside the file,
// one that leads to another host, text that does not parse, a root that is a list instead of an
// object, and a file that does not exist.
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
    // An empty optional inside a successful result tells the caller to send the file as it is.
    EXPECT_FALSE(bundled->has_value()) << root;
  }
}

TEST_F(BundleDocumentTest, EachBrokenRuleEndsWithTheReferenceAndItsFile) {
  // A sibling of the working directory, so that "../outside/outside.yaml" names an existing file
  // and is refused for its place, not for being missing.
  const fs::path outside = dir_.path() / "outside";
  WriteFile(outside / "outside.yaml", "type: string\n");
  // The byte 0xE9 opens a three-byte sequence in UTF-8, and the line feed after it cannot continue
  // one, so binary.txt is not valid text. "dir.yaml/keep" makes dir.yaml a directory despite its
  // name.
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

  // The absolute path leads to a file that exists within the working directory, so the form of the
  // reference alone is the reason for the refusal.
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
    // The root is written anew with a single reference for each case, so that the message can
    // concern no other. Single quotes keep YAML from interpreting the characters of the reference.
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
  // The reference is read relative to schemas/, so its two steps up leave the working directory.
  // The message names pet.yaml, the file that holds it, and not the root the bundling started
  // from.
  EXPECT_EQ(Error("./openapi.yaml"),
            "The reference '../../outside/outside.yaml' in 'schemas/pet.yaml' cannot be "
            "bundled: it lies outside the current directory");
}

TEST_F(BundleDocumentTest, LimitsCountTheRootAndEveryDocumentRead) {
  Write(kCycle);  // four documents, the root included
  // The limit is inclusive: four documents pass with a limit of 4. With 3, the root, pet.yaml and
  // owner.json use it up, and the error names the reference that would need the fourth.
  EXPECT_EQ(Error("openapi.yaml", {.max_documents = 4}), "bundled");
  EXPECT_EQ(Error("openapi.yaml", {.max_documents = 3}),
            "The reference 'tag.yaml' in 'schemas/owner.json' cannot be bundled: more than 3 "
            "documents would be read");
  const std::uintmax_t root = fs::file_size("openapi.yaml");
  // Ten bytes remain after the root, fewer than pet.yaml needs, so the first reference already
  // fails. This shows that the root's own size is counted.
  EXPECT_EQ(Error("openapi.yaml", {.max_bytes = root + 10}),
            "The reference 'schemas/pet.yaml' in 'openapi.yaml' cannot be bundled: the documents "
            "would exceed " +
                std::to_string(root + 10) + " bytes in all");
  // A root over the limit is sent as it is.
  auto bundled = bundleFile("openapi.yaml", {.max_bytes = root - 1});
  // No error here, unlike a referenced document that goes over the limit: the inner optional is
  // just empty.
  ASSERT_TRUE(bundled.has_value());
  EXPECT_FALSE(bundled->has_value());
}

TEST_F(BundleDocumentTest, CopiesInPlaceCannotGrowWithoutBound) {
  // Each file refers twice to the next: 2^12 copies of the last one.
  Files files = {{"openapi.yaml", "openapi: 3.0.3\nx-start: {$ref: 'f0.yaml'}\n"}};
  // Files f0 to f11 each hold two references to the next one. They stand in an extension, where
  // nothing can be placed and shared, so every reference becomes a copy and the number of copies
  // doubles with each file.
  for (int i = 0; i < 12; ++i) {
    const std::string next = "f" + std::to_string(i + 1) + ".yaml";
    files.push_back({"f" + std::to_string(i) + ".yaml",
                     "a: {$ref: '" + next + "'}\nb: {$ref: '" + next + "'}\n"});
  }
  files.push_back({"f12.yaml", "leaf: true\n"});
  Write(files);
  EXPECT_EQ(Error("openapi.yaml"), "bundled");
  // The copies are 1 + 2 + 4 + ... + 4096 = 8191 objects, well above 5000, although just 14 small
  // files are read. The default limit lets them pass. Only the end of the message is compared, so
  // the test does not depend on which reference crosses the limit.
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
  // Each line takes 50 bytes, so the root stays near 15 KB and, with the 16 KiB text, far below
  // the limit of 1 MiB. Embedding the text 300 times writes about 4.7 MiB.
  for (int i = 0; i < 300; ++i) root += "        - {lang: Text, source: {$ref: 'big.txt'}}\n";
  Write({{"openapi.yaml", root}, {"big.txt", std::string(std::size_t{16} << 10, 'x')}});
  // The message names the document and not a reference, since the size of the whole bundle is at
  // fault. A limit of whole MiB is printed as such, other values in bytes.
  EXPECT_EQ(Error("openapi.yaml", {.max_bytes = std::uintmax_t{1} << 20}),
            "The document 'openapi.yaml' cannot be bundled: the bundle would exceed 1 MiB");
  EXPECT_EQ(Error("openapi.yaml"), "bundled");
}

// Every byte of the bundle counts once, the copies in place and the placed
// values included, and what is written and then left out counts no more: a
// bundle of exactly the limit passes, one byte less does not.
TEST_F(BundleDocumentTest, TheBundleCountsEachOfItsBytesOnce) {
  // Path /b reaches a.yaml through b.yaml, which is itself just a reference, and keeps the root's
  // summary over the copied one. All uses of pet.yaml share one placed schema, whose bytes must
  // count once.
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
  // The text has 200 bytes and is embedded three times, so each of its occurrences has to count.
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
    // Each case gets a directory of its own, so that files with the same name, such as
    // openapi.yaml, do not overwrite those of another case.
    Write(*c.files, c.name);
    const std::string root = (fs::path(c.name) / "openapi.yaml").string();
    // The size of a bundle made under the default limits becomes the limit of the next two runs. A
    // byte counted twice makes the first of them fail, a byte missed lets the second one pass. The
    // same limit also bounds the documents read, so a new case needs a bundle larger than its
    // sources together.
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
  // A device that can be read without end, reached through a symbolic link: the check has to look
  // at what the link leads to.
  fs::create_symlink("/dev/zero", work() / "zero.json");
  Write({{"huge.yaml", ""}, {"limit.yaml", ""}});
  // 268,435,457 bytes, one more than allowed; limit.yaml has exactly 268,435,456. Resizing an
  // empty file sets the length without writing the content.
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
    // The path is repeated as the caller gave it, with "./" kept, on a line before the reason.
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

}  // namespace
}  // namespace oxtel::plugin::openapi
