#include "plugin/openapi/locator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace oxtel::plugin::openapi {
namespace {

namespace fs = std::filesystem;

// A text source that counts how often it is read.
TextSource Counted(std::string text, int& reads) {
  return [text = std::move(text), &reads]() -> std::optional<std::string_view> {
    ++reads;
    return std::string_view(text);
  };
}

// A document with keys that hold dots, and one whose name is a prefix of
// another's.
constexpr char kSent[] =
    "openapi: 3.0.3\n"
    "paths:\n"
    "  /pets:\n"
    "    get:\n"
    "      responses: {}\n"
    "  a.b:\n"
    "    c: 1\n"
    "  a:\n"
    "    b:\n"
    "      d: 2\n"
    "tags:\n"
    "  - name: x\n";

TEST(LocatorTest, EachPathFormNamesItsPlaceInTheSentDocument) {
  int reads = 0;
  Locator locator({.file = "api.yaml", .text = Counted(kSent, reads)});
  struct Case {
    std::string path;
    std::optional<Location> at;
  };
  const auto at = [](std::string pointer, int line, int column) {
    return Location{"api.yaml", std::move(pointer), line, column};
  };
  const Case cases[] = {
      {"/paths/~1pets/get", at("/paths/~1pets/get", 5, 7)},
      {"#/paths/~1pets/get", at("/paths/~1pets/get", 5, 7)},
      {"#/paths/%7E1pets/g%65t", at("/paths/~1pets/get", 5, 7)},
      {"paths./pets.get", at("/paths/~1pets/get", 5, 7)},
      {"paths.a.b.c", at("/paths/a.b/c", 7, 8)},
      {"paths.a.b.d", at("/paths/a/b/d", 10, 10)},
      {"tags.0.name", at("/tags/0/name", 12, 11)},
      {"", at("", 1, 1)},
      {"/paths/~1cats", std::nullopt},
      {"paths.nope", std::nullopt},
      {"tags.1", std::nullopt},
      {"/bad~2", std::nullopt},
      {"#paths", std::nullopt},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  const auto found = locator.Locate(paths);
  ASSERT_EQ(found.size(), std::size(cases));
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], cases[i].at) << paths[i];
  EXPECT_EQ(reads, 1);
}

TEST(LocatorTest, NothingIsReadUntilAPathIsAsked) {
  int reads = 0;
  Locator locator({.file = "api.yaml", .text = Counted(kSent, reads)});
  EXPECT_TRUE(locator.Locate({}).empty());
  EXPECT_EQ(reads, 0);
}

// The bundle the service received, and where its values came from: a root
// in YAML and a file of responses in JSON.
constexpr char kBundle[] = R"({"openapi":"3.0.3","paths":{"/pets":{"get":{"responses":{"200":)"
                           R"({"$ref":"#/components/responses/Ok"}}}}},"components":{"responses":)"
                           R"({"Ok":{"description":5}}}})";
constexpr char kRoot[] =
    "openapi: 3.0.3\n"
    "paths:\n"
    "  /pets:\n"
    "    get:\n"
    "      responses:\n"
    "        '200': {$ref: 'responses.json#/Ok'}\n";
constexpr char kResponses[] = "{\n  \"Ok\": {\n    \"description\": 5\n  }\n}\n";

// Origins as a bundler records them: each placed value and each rewritten
// reference, a place below one lying below its origin.
OriginLookup HandMadeOrigins() {
  const std::map<std::string, Origin> placed = {
      {"/paths", {"/work/root.yaml", "/paths"}},
      {"/paths/~1pets/get/responses/200/$ref",
       {"/work/root.yaml", "/paths/~1pets/get/responses/200/$ref"}},
      {"/components/responses/Ok", {"/work/responses.json", "/Ok"}},
  };
  return [placed](std::string_view pointer) -> std::optional<Origin> {
    std::string prefix(pointer);
    for (;;) {
      if (const auto found = placed.find(prefix); found != placed.end()) {
        return Origin{found->second.document,
                      found->second.pointer + std::string(pointer.substr(prefix.size()))};
      }
      const std::size_t slash = prefix.rfind('/');
      if (slash == std::string::npos) return std::nullopt;
      prefix.resize(slash);
    }
  };
}

TEST(LocatorTest, ThroughABundleAPlaceLiesInTheFileItsValueCameFrom) {
  int bundleReads = 0;
  std::map<std::string, int> reads;
  BundleSources bundle{
      .origins = HandMadeOrigins(),
      .documents = [&reads](std::string_view document) -> std::optional<SourceDocument> {
        if (document == "/work/root.yaml") {
          return SourceDocument{"root.yaml", Counted(kRoot, reads["root"])};
        }
        if (document == "/work/responses.json") {
          return SourceDocument{"responses.json", Counted(kResponses, reads["responses"])};
        }
        return std::nullopt;
      }};
  Locator locator(
      {.file = "root.yaml", .text = Counted(kBundle, bundleReads), .bundle = std::move(bundle)});
  const auto found = locator.Locate({
      "/components/responses/Ok/description",
      "paths./pets.get.responses.200.$ref",
      "/paths/~1pets/get/responses/200",
      "/openapi",
      "/components/responses/Missing",
  });
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0], (Location{"responses.json", "/Ok/description", 3, 20}));
  EXPECT_EQ(found[1], (Location{"root.yaml", "/paths/~1pets/get/responses/200/$ref", 6, 23}));
  EXPECT_EQ(found[2], (Location{"root.yaml", "/paths/~1pets/get/responses/200", 6, 16}));
  EXPECT_EQ(found[3], std::nullopt);  // no origin: the bundler wrote it
  EXPECT_EQ(found[4], std::nullopt);  // an origin whose file has no such value
  EXPECT_EQ(reads["root"], 1);
  EXPECT_EQ(reads["responses"], 1);
  EXPECT_EQ(bundleReads, 1);  // parsed once, for the dotted path
}

TEST(LocatorTest, ABundleWithoutOriginsLocatesNothing) {
  int reads = 0;
  Locator locator(
      {.file = "root.yaml", .text = Counted(kBundle, reads), .bundle = BundleSources{}});
  EXPECT_EQ(locator.Locate({"/openapi"}), std::vector<std::optional<Location>>{std::nullopt});
}

TEST(LocatorTest, FilesAreNamedRelativeToTheCurrentDirectoryAndReadOnce) {
  oxtel::testing::TempDir dir;
  const fs::path previous = fs::current_path();
  fs::create_directories(dir.path() / "work/a");
  fs::current_path(dir.path() / "work");
  const std::pair<std::string, std::string> names[] = {
      {"./a/b.yaml", "a/b.yaml"},
      {"a//./b.yaml", "a/b.yaml"},
      {(dir.path() / "work/a/b.yaml").string(), "a/b.yaml"},
      {"../x.yaml", "../x.yaml"},
  };
  for (const auto& [typed, shown] : names) EXPECT_EQ(FileDisplayName(typed), shown) << typed;

  oxtel::testing::WriteFile(dir.path() / "work/a/b.yaml", "k: v\n");
  const TextSource text = FileText("a/b.yaml");
  oxtel::testing::WriteFile(dir.path() / "work/a/b.yaml", "changed\n");
  ASSERT_TRUE(text());
  EXPECT_EQ(*text(), "changed\n");
  oxtel::testing::WriteFile(dir.path() / "work/a/b.yaml", "again\n");
  EXPECT_EQ(*text(), "changed\n");
  EXPECT_EQ(FileText("missing.yaml")(), std::nullopt);
  fs::current_path(previous);
}

}  // namespace
}  // namespace oxtel::plugin::openapi
