// The bundler against a source of its own: documents in memory, and a count
// of what the bundler asks of the source.
#include "plugin/openapi/bundler.h"

#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace oxtel::plugin::openapi {
namespace {

// Resolve turns a reference into an id and Read takes the name back out of it, so the two have to
// agree on the mem: prefix. Counters and settings are public: a test sets the settings before it
// bundles and compares the counters afterwards.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::map<std::string, std::string> documents)
      : documents_(std::move(documents)) {}

  // The holding document is ignored, so a name means the same document wherever it is referred to.
  // References arrive without their # part, as the expected counts show (pet.yaml, not
  // pet.yaml#/Pet). An https address is kept as it stands, and any other name but refused.yaml
  // resolves, existing or not; a missing document only shows up in Read.
  util::Result<Target> Resolve(const Document&, std::string_view reference) override {
    ++resolved[std::string(reference)];
    if (reference.starts_with("https://")) return Target{.keep = true};
    if (reference == "refused.yaml") return util::Fail("it is not allowed here");
    const std::string name(reference);
    return Target{
        .text = name.ends_with(".sh"), .id = "mem:" + name, .display = name, .base = name};
  }

  util::Result<std::string> Read(Target& target, std::uintmax_t) override {
    const std::string name = target.id.substr(4);
    // Counted before the lookup, so failed reads count too and a count of zero proves that Read
    // was not called. The check below relies on it as well: during the second read the count is
    // already 2.
    ++read[name];
    const auto found = documents_.find(name);
    if (found == documents_.end()) return util::Fail("there is no such document");
    if (const auto later = afterFirstRead.find(name);
        later != afterFirstRead.end() && read[name] > 1) {
      return later->second;
    }
    return found->second;
  }
  bool ReadsAgainCheaply() const override { return rereads; }

  std::map<std::string, int> resolved;
  std::map<std::string, int> read;
  bool rereads = false;
  // What a document reads as from its second read on.
  std::map<std::string, std::string> afterFirstRead;

 private:
  std::map<std::string, std::string> documents_;
};

// Parses the root, which has to be valid JSON, and bundles it with a new alias budget for each
// call. The result has two layers, an error outside and an optional text inside, so the tests
// check both before they read the text with **.
util::Result<std::optional<std::string>> bundle(const std::string& root, MemorySource& source,
                                                const BundleLimits& limits = {}) {
  json::AliasBudget aliases(limits.max_alias_bytes);
  return bundleDocument(Document{.id = "mem:root",
                                 .display = "root",
                                 .base = "root",
                                 .tree = Json::parse(root),
                                 .root = true},
                        root.size(), source, limits, aliases);
}

TEST(BundlerTest, AsksTheSourceOnceForEachAddressAndDocument) {
  MemorySource source({
      {"pet.yaml",
       "Pet:\n  type: object\n  properties:\n    tag: {$ref: 'tag.yaml#/Tag'}\n"
       "Owner: {type: string}\n"},
      {"tag.yaml", "Tag: {type: string}\n"},
  });
  // A takes Pet in directly and so becomes its place in the bundle, which is why C points at A and
  // not at a component of its own. B copies Owner. The tag inside Pet has no component in the root
  // yet, so one is added, named Tag like the last part of its pointer.
  const auto bundled = bundle(R"({"openapi": "3.0.3", "paths": {}, "components": {"schemas": {
      "A": {"$ref": "pet.yaml#/Pet"}, "B": {"$ref": "pet.yaml#/Owner"},
      "C": {"items": {"$ref": "pet.yaml#/Pet"}}, "D": {"$ref": "https://elsewhere/x.yaml#/Y"}}}})",
                              source);
  ASSERT_TRUE(bundled) << bundled.error().message;
  ASSERT_TRUE(*bundled);
  const Json tree = Json::parse(**bundled);
  const Json& schemas = tree["components"]["schemas"];
  EXPECT_EQ(schemas["A"]["properties"]["tag"]["$ref"], "#/components/schemas/Tag");
  EXPECT_EQ(schemas["B"], Json::parse(R"({"type": "string"})"));
  EXPECT_EQ(schemas["C"]["items"]["$ref"], "#/components/schemas/A");
  EXPECT_EQ(schemas["D"]["$ref"], "https://elsewhere/x.yaml#/Y");
  EXPECT_EQ(schemas["Tag"], Json::parse(R"({"type": "string"})"));
  // pet.yaml is referred to three times, with two pointers, yet resolved and read once. The https
  // address is resolved but not read.
  EXPECT_EQ(source.resolved,
            (std::map<std::string, int>{
                {"https://elsewhere/x.yaml", 1}, {"pet.yaml", 1}, {"tag.yaml", 1}}));
  EXPECT_EQ(source.read, (std::map<std::string, int>{{"pet.yaml", 1}, {"tag.yaml", 1}}));
}

// Past the answers it keeps, the bundler asks the source again, but reads
// no document twice.
TEST(BundlerTest, ReadsEachDocumentOnceHoweverManyAddressesItMeets) {
  constexpr int kFiles = 3'000;
  std::map<std::string, std::string> documents = {{"common.yaml", "C: {type: string}\n"}};
  std::string schemas;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "s" + std::to_string(i) + ".yaml";
    documents[name] = "type: object\nproperties: {c: {$ref: 'common.yaml#/C'}}\n";
    // For i = 0 this adds "S0": {"$ref": "s0.yaml"} and "T0": {"items": {"$ref": "s0.yaml"}}. Each
    // file is thus met twice from the root, and common.yaml is referred to by all 3,000 files.
    schemas += (i == 0 ? "" : ",") + std::string(R"("S)") + std::to_string(i) + R"(": {"$ref": ")" +
               name + R"("}, "T)" + std::to_string(i) + R"(": {"items": {"$ref": ")" + name +
               R"("}})";
  }
  MemorySource source(documents);
  const auto bundled = bundle(
      R"({"openapi": "3.0.3", "paths": {}, "components": {"schemas": {)" + schemas + "}}}", source);
  ASSERT_TRUE(bundled) << bundled.error().message;
  ASSERT_TRUE(*bundled);
  EXPECT_EQ(Json::parse(**bundled)["components"]["schemas"]["T7"]["items"]["$ref"],
            "#/components/schemas/S7");
  EXPECT_EQ(source.read.size(), kFiles + 1u);
  for (const auto& [name, count] : source.read) EXPECT_EQ(count, 1) << name;
}

TEST(BundlerTest, TheSourcesReasonsFollowTheReferenceAndItsHolder) {
  MemorySource source(
      std::map<std::string, std::string>{{"pet.yaml", "Pet:\n  $ref: 'refused.yaml'\n"}});
  // The message names the document in which the failing reference stands, not the root that led
  // there: pet.yaml#/Pet is found, but what it leads to is a refused reference, so the holder is
  // 'pet.yaml'. The last two cases differ in how far they get: missing.yaml cannot be read, while
  // pet.yaml can and only the pointer fails.
  const struct {
    std::string reference;
    std::string error;
  } cases[] = {
      {"refused.yaml",
       "The reference 'refused.yaml' in 'root' cannot be bundled: it is not allowed here"},
      {"pet.yaml#/Pet",
       "The reference 'refused.yaml' in 'pet.yaml' cannot be bundled: it is not allowed here"},
      {"missing.yaml#/X",
       "The reference 'missing.yaml#/X' in 'root' cannot be bundled: there is no such document"},
      {"pet.yaml#/Dog",
       "The reference 'pet.yaml#/Dog' in 'root' cannot be bundled: the pointer '/Dog' matches "
       "nothing"},
  };
  for (const auto& c : cases) {
    const auto bundled = bundle(
        R"({"openapi": "3.0.3", "paths": {"/p": {"$ref": ")" + c.reference + R"("}}})", source);
    ASSERT_FALSE(bundled) << c.reference;
    EXPECT_EQ(bundled.error().message, c.error);
  }
}

TEST(BundlerTest, StopsAtTheDocumentLimitOfTheRun) {
  MemorySource source({{"a.yaml", "A: {$ref: 'b.yaml#/B'}\n"}, {"b.yaml", "B: {type: string}\n"}});
  // The root counts as a document: root and a.yaml make 2, so b.yaml would be the third. The limit
  // has to be checked before the read, as the zero count below shows.
  const auto bundled = bundle(R"({"openapi": "3.0.3", "components": {"schemas": {
      "X": {"$ref": "a.yaml#/A"}}}})",
                              source, BundleLimits{.max_documents = 2});
  ASSERT_FALSE(bundled);
  EXPECT_EQ(bundled.error().message,
            "The reference 'b.yaml#/B' in 'a.yaml' cannot be bundled: more than 2 documents would "
            "be read");
  EXPECT_EQ(source.read.count("b.yaml"), 0u);
}

// A whole file goes into the bundle without a copy; read again afterwards
// (copied in place once more, or through a pointer into it, its own local
// references included) it gives what it held, still read once.
TEST(BundlerTest, AWholeFileMovedIntoTheBundleReadsAsBeforeWhenReachedAgain) {
  MemorySource source({
      {"a.yaml",
       "get:\n  responses:\n    '200':\n      description: ok\n"
       "      content: {application/json: {schema: {$ref: 'x.yaml'}}}\n"},
      {"c.yaml",
       "get:\n  responses:\n    '200':\n      description: ok\n"
       "      content: {application/json: {schema: {$ref: 'x.yaml#/properties/inner'}}}\n"},
      {"x.yaml",
       "type: object\nproperties:\n  inner: {type: integer}\n"
       "  self: {$ref: '#/properties/inner'}\n"},
  });
  // a.yaml is copied in place twice from one read. Its schema makes x.yaml the component x, so the
  // pointer in c.yaml becomes a longer pointer into x, with /properties/inner appended, and not a
  // second component. The local '#/properties/inner' in x.yaml is rewritten the same way, since in
  // the bundle # means the root.
  const auto bundled = bundle(R"({"openapi": "3.0.3", "paths": {
      "/a": {"$ref": "a.yaml"}, "/b": {"$ref": "a.yaml"}, "/c": {"$ref": "c.yaml"}}})",
                              source);
  ASSERT_TRUE(bundled) << bundled.error().message;
  ASSERT_TRUE(*bundled);
  EXPECT_EQ(**bundled,
            R"({"openapi":"3.0.3","paths":{)"
            R"("/a":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":)"
            R"({"schema":{"$ref":"#/components/schemas/x"}}}}}}},)"
            R"("/b":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":)"
            R"({"schema":{"$ref":"#/components/schemas/x"}}}}}}},)"
            R"("/c":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":)"
            R"({"schema":{"$ref":"#/components/schemas/x/properties/inner"}}}}}}}},)"
            R"("components":{"schemas":{"x":{"type":"object","properties":{"inner":)"
            R"({"type":"integer"},"self":{"$ref":"#/components/schemas/x/properties/inner"}}}}}})");
  EXPECT_EQ(source.read, (std::map<std::string, int>{{"a.yaml", 1}, {"c.yaml", 1}, {"x.yaml", 1}}));
}

// A source that reads again cheaply is asked once more for the whole file
// that went into the bundle, rather than keeping its text, and a file that
// reads differently then fails the bundle.
TEST(BundlerTest, AWholeFileMovedIntoTheBundleIsReadAgainWhenReachedAgain) {
  const std::string x = "type: object\nproperties:\n  inner: {type: integer}\n";
  // x moves the whole file into the bundle; y then points into the same file, which leads to the
  // second read.
  const std::string root = R"({"openapi": "3.0.3", "components": {"schemas": {
      "x": {"$ref": "x.yaml"}, "y": {"$ref": "x.yaml#/properties/inner"}}}})";
  // Both changed texts must be noticed. One has grown; the other has the same length, with only
  // inner turned into INNER, so comparing sizes would miss it.
  struct Case {
    std::string secondRead;
    std::string error;
  } cases[] = {
      {x, ""},
      {x + "  more: {type: string}\n",
       "The document 'x.yaml' cannot be bundled: it changed while it was being bundled"},
      {"type: object\nproperties:\n  INNER: {type: integer}\n",
       "The document 'x.yaml' cannot be bundled: it changed while it was being bundled"},
  };
  for (const Case& c : cases) {
    // Each case needs a new source, because the read count decides which of the two texts Read
    // returns.
    MemorySource source({{"x.yaml", x}});
    source.rereads = true;
    source.afterFirstRead["x.yaml"] = c.secondRead;
    const auto bundled = bundle(root, source);
    EXPECT_EQ(source.read["x.yaml"], 2) << c.secondRead;
    if (c.error.empty()) {
      ASSERT_TRUE(bundled) << bundled.error().message;
      ASSERT_TRUE(*bundled);
      EXPECT_EQ(**bundled,
                R"({"openapi":"3.0.3","components":{"schemas":{"x":{"type":"object",)"
                R"("properties":{"inner":{"type":"integer"}}},"y":{"type":"integer"}}}})");
    } else {
      ASSERT_FALSE(bundled) << c.secondRead;
      EXPECT_EQ(bundled.error().message, c.error);
    }
  }
}

// What stands beside a reference whose content is written in its place goes
// into that content and wins over its members, a copy in place among them
// included; the root's component keeps its place in its section.
TEST(BundlerTest, MembersBesideAReferenceGoIntoWhatItLeadsTo) {
  MemorySource source({
      {"p.yaml", "summary: from the file\nget: {responses: {'200': {description: ok}}}\n"},
      {"p.sh", "curl https://api.example.com/p\n"},
      {"pet.yaml", "type: object\ndescription: from the file\n"},
  });
  // In /p the root's summary replaces the file's in first position, get stays, and x-sample is
  // appended; p.sh resolves as text, so it becomes a JSON string with its newline kept. Pet is
  // merged the same way and stays between A and Z.
  const auto bundled = bundle(R"({"openapi": "3.0.3", "paths": {
      "/p": {"$ref": "p.yaml", "x-sample": {"$ref": "p.sh"}, "summary": "from the root"}},
      "components": {"schemas": {"A": {"type": "string"},
                                 "Pet": {"$ref": "pet.yaml", "description": "from the root"},
                                 "Z": {"type": "string"}}}})",
                              source);
  ASSERT_TRUE(bundled) << bundled.error().message;
  ASSERT_TRUE(*bundled);
  EXPECT_EQ(**bundled,
            R"({"openapi":"3.0.3","paths":{"/p":{"summary":"from the root",)"
            R"("get":{"responses":{"200":{"description":"ok"}}},)"
            R"("x-sample":"curl https://api.example.com/p\n"}},)"
            R"("components":{"schemas":{"A":{"type":"string"},)"
            R"("Pet":{"type":"object","description":"from the root"},"Z":{"type":"string"}}}})");
}

// A pointer may lead to a reference: what is copied in place is what that
// one leads to, with the members beside the first.
TEST(BundlerTest, ACopyOfAReferenceIsWhatItLeadsTo) {
  MemorySource source({
      {"a.yaml", "get: {x-meta: {$ref: 'b.yaml#/wrap', note: outer}}\n"},
      {"b.yaml", "wrap: {$ref: 'c.yaml'}\n"},
      {"c.yaml", "text: c\n"},
  });
  // The chain runs from x-meta to wrap in b.yaml and on to c.yaml. The final content {"text":"c"}
  // then takes note, which stood beside the first reference; wrap and its own $ref leave no trace
  // in the bundle.
  const auto bundled =
      bundle(R"({"openapi": "3.0.3", "paths": {"/a": {"$ref": "a.yaml"}}})", source);
  ASSERT_TRUE(bundled) << bundled.error().message;
  ASSERT_TRUE(*bundled);
  EXPECT_EQ(**bundled,
            R"({"openapi":"3.0.3","paths":{"/a":{"get":{"x-meta":{"text":"c","note":"outer"}}}}})");
}

// A root that holds a reference beside its other members keeps them: the
// reference is retargeted in place.
TEST(BundlerTest, TheRootsOwnReferenceIsRetargetedInPlace) {
  MemorySource source(std::map<std::string, std::string>{{"p.yaml", "get: {description: d}\n"}});
  // OpenAPI 3.1 has a pathItems section, which 3.0 lacks, so p.yaml can be a component here, where
  // the 3.0.3 roots above get their path items copied. Copying it in place of the root's $ref
  // would mix get into the root's own members; instead both references point at the one component,
  // and $ref keeps its position after paths.
  const auto bundled = bundle(
      R"({"openapi": "3.1.0", "paths": {"/a": {"$ref": "p.yaml"}}, "$ref": "p.yaml"})", source);
  ASSERT_TRUE(bundled) << bundled.error().message;
  ASSERT_TRUE(*bundled);
  EXPECT_EQ(**bundled, R"({"openapi":"3.1.0","paths":{"/a":{"$ref":"#/components/pathItems/p"}},)"
                       R"("$ref":"#/components/pathItems/p",)"
                       R"("components":{"pathItems":{"p":{"get":{"description":"d"}}}}})");
}

}  // namespace
}  // namespace oxtel::plugin::openapi
