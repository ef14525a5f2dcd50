// Bundling of whole trees: YAML aliases across documents, the documents of
// the user's own server, large and deep trees, texts embedded as they are and
// pointers that pass through references. Each bundle is checked against its
// split original (bundle_fixture.h).
#include "plugin/openapi/bundle.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/openapi/bundle_fixture.h"

namespace oxtel::plugin::openapi {
namespace {

using namespace bundle_testing;

// The key of C is an alias of the key "$ref" of A, so the one reference to another file is not
// written as "$ref" where it stands. It can be found in the parsed tree, but not by looking for
// the key in front of the file name. The space before the colon is needed, since YAML would
// otherwise read the colon as part of the alias.
TEST_F(BundleDocumentTest, AReferenceWrittenThroughATaggedAliasIsBundled) {
  Write({{"openapi.yaml",
          "openapi: 3.0.3\npaths: {}\ncomponents:\n  schemas:\n"
          "    A: {&k !<tag:yaml.org,2002:str> \"$ref\": '#/components/schemas/B'}\n"
          "    B: {type: object}\n"
          "    C: {*k : ./other.yaml#/X}\n"},
         {"other.yaml", "X: {type: string}\n"}});
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  // The content of X replaces the reference, as C is a component of the root itself.
  EXPECT_EQ(Json::parse(bundle)["components"]["schemas"]["C"]["type"], "string");
}

TEST_F(BundleDocumentTest, YamlAliasesOfEveryDocumentReadShareOneBound) {
  // Two aliases expand to 2 * 307,201 = 614,402 bytes, which fits in the 1,048,576 allowed. Two
  // documents of that kind, or one with four aliases, come to 1,228,804 and do not fit.
  const std::string big(std::size_t{300} << 10, 'x');  // 307,201 bytes a copy
  const std::string twice = "a: &a " + big + "\nb: [*a, *a]\n";
  Write({{"openapi.yaml",
          "openapi: 3.0.3\nx-a: &a " + big + "\nx-b: [*a, *a]\nx-c: {$ref: 'more.yaml'}\n"},
         {"alone.yaml", "openapi: 3.0.3\nx-c: {$ref: 'more.yaml'}\n"},
         {"more.yaml", twice},
         {"bomb.yaml", "openapi: 3.0.3\nx-c: {$ref: 'more.yaml'}\n" + twice + "c: [*a, *a]\n"}});
  const BundleLimits limits{.max_alias_bytes = std::size_t{1} << 20};
  // more.yaml passes when it is the only document with aliases. Read after openapi.yaml, which has
  // used up 614,402 bytes, the same file fails and is the one named: the bound is shared and does
  // not start again with each document.
  EXPECT_EQ(Error("alone.yaml", limits), "bundled");
  EXPECT_EQ(Error("openapi.yaml", limits),
            "The document 'more.yaml' cannot be bundled: YAML aliases expand the documents read "
            "to more than 1 MiB");
  // Here the four aliases are all in the root, so the bound is passed before more.yaml matters,
  // and the message names the root.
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
    // The parentheses are needed: comma is a const char*, and adding it to a string literal does
    // not compile, while adding it to the std::string in the parentheses does.
    common += comma + ("\"S" + n + "\": {\"type\": \"integer\", \"minimum\": " + n + "}");
    properties +=
        comma + ("\"f" + n + "\": {\"$ref\": \"common.json#/components/schemas/S" + n + "\"}");
    // These members follow "$ref" in the same object, so the first one needs its comma too.
    siblings += ", \"m" + n + "\": " + n;
  }
  // x-wide is an extension, so base.json is copied in place and merged with the 10,000 members
  // beside the reference. m7 occurs on both sides.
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
  // The 10,000 schemas referred to, plus Big, which holds the references.
  ASSERT_EQ(schemas.size(), kCount + 1u);
  EXPECT_EQ(schemas["Big"]["properties"]["f1234"]["$ref"], "#/components/schemas/S1234");
  EXPECT_EQ(schemas["S1234"]["minimum"], 1234);
  const Json& wide = tree["x-wide"];
  // The 10,000 siblings plus "kind", the one member that base.json adds. m7 is not counted twice:
  // the sibling's 7 wins over the copied "replaced".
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
  // The added lines are indented by two spaces and so continue the map of paths. This holds as
  // long as the first file of kCycle is the root and its text ends within "paths".
  root += "  /remote:\n    $ref: https://schemas.example.com/remote.yaml\n";
  root +=
      "  /again:\n    get:\n      responses:\n        '200':\n          description: again\n"
      "          content: {application/json: {schema: {$ref: 'schemas/../schemas/pet.yaml'}}}\n";
  local.Answer("GET", "/api/openapi.yaml", 200, root, "text/plain");
  const auto transport = host::http::NewCurlTransport({});
  const std::string url = local.Url("/api/openapi.yaml");
  // The root is handed over as text, and its URL serves to resolve the references in it. That is
  // why the server sees no request for openapi.yaml.
  auto bundled = bundleFromLocalHost(url, root, *transport);
  ASSERT_TRUE(bundled.has_value()) << bundled.error().message;
  ASSERT_TRUE(bundled->has_value());
  const Json tree = Json::parse(**bundled);
  EXPECT_EQ(tree["paths"]["/remote"]["$ref"], "https://schemas.example.com/remote.yaml");
  // "schemas/../schemas/pet.yaml" has to be reduced to "schemas/pet.yaml" before documents are
  // compared. Otherwise the file would be requested twice and placed under a second name.
  EXPECT_EQ(tree["paths"]["/again"]["get"]["responses"]["200"]["content"]["application/json"]
                ["schema"]["$ref"],
            "#/components/schemas/pet");
  // Removing the two added paths makes the bundle comparable with the files written at the start,
  // which are there for this comparison; the bundling itself reads from the server.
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
  // The other server would answer correctly if asked, so the refusal can come from its address
  // alone. Both servers run on this machine and differ in their port.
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
    // The reference goes into the JSON text unescaped, so a new case must not contain quotes or
    // backslashes.
    const std::string root = R"({"openapi": "3.0.3", "x": {"$ref": ")" + c.ref + R"("}})";
    auto bundled = bundleFromLocalHost(url, root, *transport);
    ASSERT_FALSE(bundled.has_value()) << c.ref;
    EXPECT_EQ(bundled.error().message,
              "The reference '" + c.ref + "' in '" + url + "' cannot be bundled: " + c.reason);
  }
  // The error alone would not prove that no request was made first; the count does.
  EXPECT_EQ(other.RequestCount(), 0u);
}

// The transport follows no redirect of a referenced document: one to the same
// server is followed here, hop by hop, and one to any other server is
// refused before that server hears of it.
TEST_F(BundleDocumentTest, RedirectsOfTheUsersServerAreFollowedOnlyOnThatServer) {
  FakeService local;
  FakeService elsewhere;
  // Builds an empty answer whose Location may be a full URL, a path from the server's root or a
  // name relative to the current URL. The three forms are resolved differently.
  const auto redirect = [](int status, std::string location) {
    return testing::FakeAnswer{.status = status,
                               .body = "",
                               .content_type = "text/plain",
                               .headers = {{"Location", location}}};
  };
  // Two hops lead to the document. "/v2/pet.yaml" replaces the whole path, then "pets/pet.yaml" is
  // read relative to /v2/ and gives /v2/pets/pet.yaml. The reference to owner.yaml in it counts
  // from there, so it is answered at /v2/pets/ and not at /api/schemas/.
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
  // The owner is reached only if the address after the last redirect, not the one first asked for,
  // is the base of the document's references.
  EXPECT_EQ(Json::parse(**followed)["x"]["properties"]["owner"]["type"], "string");

  // The rules for a reference also hold for each redirect: hidden.yaml has an acceptable name
  // itself, but leads to "/.git/x.yaml". The leading "../" is needed because the root lies in
  // /api/ and the answers at the top of the server.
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
  // The first request and ten followed redirects make 11; the answer to the last one asks for an
  // eleventh redirect, which is refused.
  EXPECT_EQ(local.RequestsTo("GET", "/loop.yaml").size(), 11u);
  EXPECT_TRUE(local.RequestsTo("GET", "/.git/x.yaml").empty());
}

// The number 400 is a name like any other for a whole file. For "all.yaml#/404" the stem goes in
// front of the pointer's last part, the blank in "409 conflict" becomes an underscore since
// component names allow no blanks, and the second 400.yaml gets the suffix _2.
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
  // The names stand in the order of the references, so the file met first, responses/400.yaml,
  // keeps the plain name.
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
    // Each file has its own minimum, so the comparison with the original notices a reference that
    // ends at the wrong file.
    files.push_back({"schemas/s" + n + ".yaml", "type: integer\nminimum: " + n + "\n"});
  }
  files.push_back({"openapi.yaml", root});
  Write(files);
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  // One schema for each of the 2,500 files, plus All, which refers to them.
  EXPECT_EQ(Json::parse(bundle)["components"]["schemas"].size(), kFiles + 1u);
}

// Code samples and the like are kept as files of their own: they are sent as
// their text, byte for byte.
TEST_F(BundleDocumentTest, OtherFilesAreEmbeddedAsTheirText) {
  // The quotes, the backslash and the line feeds have to be escaped in the bundle's JSON and come
  // back unchanged when it is parsed.
  const std::string script = "curl -X POST https://api.example.com/tx \\\n  -d '{\"a\": 1}'\n";
  // The samples lie beside spec/, one step above the root, but still within the current directory,
  // which is what counts for a file. notes.TXT holds an unclosed bracket, so the bundle would fail
  // if it were parsed as YAML because of its upper-case extension.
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
  // The value is the text itself: the string takes the place of the whole object with the
  // reference.
  EXPECT_EQ(post["x-codeSamples"][0]["source"], script);
  EXPECT_EQ(post["x-codeSamples"][1]["source"], "caf\xc3\xa9: [not yaml\n");
  // A name without an extension is a document.
  EXPECT_EQ(post["x-config"], Json::parse(R"({"mode": "fast"})"));

  // The same rule for documents of a server. Both are answered as text/plain, so the extension in
  // the path decides between text and document, not the content type.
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
  // The map has a reference of its own, which comes into the root's "paths" with the copy and has
  // to be resolved against paths.yaml.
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
    // Webhooks exist from OpenAPI 3.1 on, so the other versions get no reference to hooks.yaml,
    // though the file is written for them too.
    if (c.pathItems) root += "webhooks: {$ref: './hooks.yaml'}\n";
    Write({{"openapi.yaml", root},
           {"paths.yaml", paths},
           {"cats.yaml", cats},
           {"hooks.yaml", "newPet: {$ref: './cats.yaml'}\n"}});
    const std::string bundle = Bundle("openapi.yaml");
    EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
    const Json tree = Json::parse(bundle);
    // Looks for references at places where the version does not allow them; the comparison with
    // the original follows references wherever they stand and would not notice.
    EXPECT_EQ(MisplacedReferences(tree), std::vector<std::string>{}) << bundle;
    EXPECT_TRUE(tree["paths"].contains("/pets")) << bundle;
    if (c.pathItems) {
      // The path and the webhook share one component, so pathItems is the only section. The map of
      // paths itself has been copied in place.
      EXPECT_EQ(tree["paths"]["/cats"]["$ref"], "#/components/pathItems/cats");
      EXPECT_EQ(tree["webhooks"]["newPet"]["$ref"], "#/components/pathItems/cats");
      EXPECT_EQ(tree["components"].size(), 1u) << bundle;
    } else {
      // Without a section for path items the content of cats.yaml stands directly at its path, and
      // no "components" object may appear just to hold it.
      EXPECT_EQ(tree["paths"]["/cats"],
                Json::parse(R"({"get": {"responses": {"200": {"description": "cats"}}}})"));
      EXPECT_FALSE(tree.contains("components")) << bundle;
    }
  }
}

TEST_F(BundleDocumentTest, APointerThatPassesThroughAReferenceIsFollowedThere) {
  // "/schemas/Pet" in wrap.yaml first meets the reference at "schemas"; the rest, "/Pet", is then
  // looked up in schemas.yaml. The response 202 names the same value directly. The pointer of 201
  // ends at another reference, to "#/Tag", which has to be followed as well.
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
  // Pet and the tag schema, each once. A copy for each way of writing the pointer would make more.
  EXPECT_EQ(tree["components"]["schemas"].size(), 2u) << bundle;

  // References that lead back to each other along a pointer end the bundle.
  Write({{"loop.yaml", "a: {$ref: '#/b'}\nb: {$ref: '#/a'}\n"},
         {"openapi.yaml", "openapi: 3.0.3\nx-a: {$ref: 'loop.yaml#/a/c'}\n"}});
  EXPECT_EQ(Error("openapi.yaml"),
            "The reference 'loop.yaml#/a/c' in 'openapi.yaml' cannot be bundled: its pointer "
            "passes through references that lead back to each other");
  // A chain of them ends at a bound instead of the end of the stack.
  Files chain = {{"openapi.yaml", "openapi: 3.0.3\nx-a: {$ref: 'c0.yaml#/x/y'}\n"}};
  // In each file the pointer meets a reference at "x" while "/y" is still to be looked up, so the
  // work on one file cannot end before the next one is resolved. With 2,100 files that many steps
  // would be open at once.
  for (int i = 0; i < 2100; ++i) {
    chain.push_back({"c" + std::to_string(i) + ".yaml",
                     "x: {$ref: 'c" + std::to_string(i + 1) + ".yaml#/x/y'}\n"});
  }
  chain.push_back({"c2100.yaml", "x: {y: 1}\n"});
  Write(chain);
  const std::string nested = Error("openapi.yaml");
  EXPECT_TRUE(nested.ends_with("cannot be bundled: its references nest too deeply")) << nested;
  // The value behind "/a" lies on another host, whose documents are not read, so there is nothing
  // to look up "/c" in. A reference that ends at such a URL could stay as it is; one that passes
  // through it cannot.
  Write({{"remote.yaml", "a: {$ref: 'https://schemas.example.com/a.yaml'}\n"},
         {"openapi.yaml", "openapi: 3.0.3\nx-a: {$ref: 'remote.yaml#/a/c'}\n"}});
  EXPECT_EQ(Error("openapi.yaml"),
            "The reference 'https://schemas.example.com/a.yaml' in 'remote.yaml' cannot be "
            "bundled: a pointer leads through it to a document elsewhere, which is not bundled");
}

// The path refers to Problem.yaml before the root's components are reached, so the plain name
// Problem looks free at that point. Yet schemas.yaml, copied in place as the whole section, brings
// a Problem of its own, and giving the name away early would make the two collide.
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
  // "#/Problem" means the member of schemas.yaml, and after the copy that is the section's own
  // Problem, not the file of the same name.
  EXPECT_EQ(schemas["Other"]["$ref"], "#/components/schemas/Problem");
  std::vector<std::string> names;
  for (const auto& member : schemas.items()) names.push_back(member.key());
  // The copied members keep their names and order, and the file placed from outside follows them
  // with the next free name.
  EXPECT_EQ(names, (std::vector<std::string>{"Error", "Problem", "Other", "Problem_2"}));
}

// The bundle is written as its parts are finished, never as one tree: the
// root keeps the references whose content is written in their place, and a
// value placed in a section is walked at once, even while a copy in place
// is being made.
TEST_F(BundleDocumentTest, PartsWrittenAsTheyAreFinishedMakeTheWholeBundle) {
  // Copying p.yaml places s.yaml, whose x-origin copies p.yaml again. That inner copy meets s.yaml
  // a second time, now already placed, and refers to it; this is what ends the recursion.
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
  // The copy within the schema s points back at s, the component that is still being written at
  // that moment.
  EXPECT_EQ(tree["components"]["schemas"]["s"]["x-origin"]["get"]["responses"]["200"]["content"]
                ["application/json"]["schema"]["$ref"],
            "#/components/schemas/s");
  // Both pointers pass through the root's Pet, whose content comes from schemas/pet.yaml. As that
  // content is in the bundle already, they become pointers below Pet instead of further copies,
  // even for the description, which has no section of its own.
  const Json& ok = tree["paths"]["/q"]["get"]["responses"]["200"];
  EXPECT_EQ(ok["description"]["$ref"], "#/components/schemas/Pet/description");
  EXPECT_EQ(ok["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/Pet/properties/name");
}

// A pointer into the root may pass through a reference of the root to a
// file, whether or not that reference was met yet.
TEST_F(BundleDocumentTest, PointersIntoTheRootPassThroughItsReferencesToFiles) {
  // In a JSON pointer "~1" stands for a slash, so "/paths/~1a" is the member "/a" of the paths.
  // b.yaml points through the schemas of /a and /c; the paths are handled in order, so pet.yaml is
  // placed by then and owner.yaml is not.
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
  // The pointer is shortened to the place where pet.yaml landed, followed by the rest,
  // "/properties/name", which was still to be looked up there.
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
    // The last file refers back to c0.yaml, so the chain is also a cycle and the end has to find
    // the first file again.
    const std::string next =
        i + 1 < kFiles ? "{$ref: 'c" + std::to_string(i + 1) + ".yaml'}" : "{$ref: 'c0.yaml'}";
    files.push_back(
        {"chain/c" + std::to_string(i) + ".yaml",
         "type: object\nproperties:\n  value: {type: integer}\n  next: " + next + "\n"});
  }
  Write(files);
  const std::string bundle = Bundle("openapi.yaml");
  EXPECT_TRUE(MatchesOriginal(bundle, "openapi.yaml"));
  // 600 schemas for 600 files: c0.yaml takes the place of the root's Head, and the other 599 get
  // names of their own. Placing c0.yaml again for the last reference would make it 601.
  EXPECT_EQ(Json::parse(bundle)["components"]["schemas"].size(), static_cast<std::size_t>(kFiles));
}

// A root that is nothing but a reference is the document it refers to.
TEST_F(BundleDocumentTest, ARootThatIsOnlyAReferenceBundles) {
  // The content comes from api/real.yaml, so "a.yaml" in it means api/a.yaml. Resolved from the
  // root's directory, it would name a file that does not exist.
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
  // The placed schema goes into the "components" of the document referred to, which had none
  // before.
  EXPECT_EQ(tree["components"]["schemas"]["a"]["type"], "string");
}

}  // namespace
}  // namespace oxtel::plugin::openapi
