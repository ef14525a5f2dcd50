/*
 * Bundles roots that refer to many small documents held in memory, with a source that lets them be
 * read on several threads. The bundles are meant to fail, and the tests check that the reported
 * failure follows the order of the references and not the timing of the threads. Each scenario
 * runs repeatedly, since one lucky schedule would prove little.
 */
#include "plugin/openapi/document_prefetch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plugin/openapi/bundler.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi {
namespace {

// Documents in memory, read from any thread.
class ConcurrentSource final : public Source {
 public:
  explicit ConcurrentSource(std::map<std::string, std::string> documents)
      : documents_(std::move(documents)) {}
  util::Result<Target> Resolve(const Document&, std::string_view reference) override {
    const std::string name(reference);
    // The "mem:" prefix is what Read cuts off again, so the two must change together.
    return Target{.id = "mem:" + name, .display = name, .base = name};
  }
  util::Result<std::string> Read(Target& target, std::uintmax_t) override {
    // Drops the four characters of "mem:", so "mem:p0.yaml" is looked up as "p0.yaml".
    const auto found = documents_.find(target.id.substr(4));
    if (found == documents_.end()) return util::Fail("there is no such document");
    return found->second;
  }
  // Returning true allows overlapping calls to Read. They need no lock because the map is const
  // and a lookup changes nothing.
  bool ReadsConcurrently() const override { return true; }

 private:
  const std::map<std::string, std::string> documents_;
};

util::Result<std::optional<std::string>> bundle(const std::string& root, Source& source,
                                                const BundleLimits& limits = {}) {
  // A new budget for each call, so bytes spent by one run do not count against the next.
  json::AliasBudget aliases(limits.max_alias_bytes);
  return bundleDocument(Document{.id = "mem:root",
                                 .display = "root",
                                 .base = "root",
                                 .tree = Json::parse(root),
                                 .root = true},
                        root.size(), source, limits, aliases);
}

// Many documents read ahead on other threads: the failure is the one the
// walk meets first, whichever document was read first, and the aliases of
// the run are spent in the document that goes past them in the walk's order.
TEST(DocumentPrefetchTest, FailuresAreThoseOfTheWalksOrder) {
  std::map<std::string, std::string> documents;
  std::string paths;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "p" + std::to_string(i) + ".yaml";
    documents[name] = "get: {description: 'x', responses: {}}\n";
    paths +=
        (i ? "," : "") + std::string("\"/p") + std::to_string(i) + "\":{\"$ref\":\"" + name + "\"}";
  }
  // Two documents are broken so that there is a wrong one to report: p180.yaml may be read sooner,
  // but p150.yaml is referred to first and its failure has to win.
  documents["p150.yaml"] = "get: [unclosed\n";
  documents["p180.yaml"] = "get: {a: [unclosed\n";
  const std::string root = R"({"openapi":"3.0.3","paths":{)" + paths + "}}";
  for (int run = 0; run < 20; ++run) {
    ConcurrentSource source(documents);
    const auto bundled = bundle(root, source);
    ASSERT_FALSE(bundled);
    EXPECT_NE(bundled.error().message.find("'p150.yaml' in 'root' cannot be bundled: it cannot be "
                                           "parsed"),
              std::string::npos)
        << bundled.error().message;
  }

  // Each document's aliases add 2 * 11 bytes; 10 documents fit in 220.
  std::map<std::string, std::string> aliased;
  std::string items;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "a" + std::to_string(i) + ".yaml";
    // The anchored text has ten letters and is counted as 11 bytes for each of its two aliases, 22
    // in a document.
    aliased[name] = "get: {description: &d 'abcdefghij', summary: *d, x-other: *d}\n";
    items +=
        (i ? "," : "") + std::string("\"/a") + std::to_string(i) + "\":{\"$ref\":\"" + name + "\"}";
  }
  const std::string aliasRoot = R"({"openapi":"3.0.3","paths":{)" + items + "}}";
  for (int run = 0; run < 20; ++run) {
    ConcurrentSource source(aliased);
    // a0.yaml to a9.yaml spend exactly 220 bytes, which is still allowed; a10.yaml would bring the
    // total to 242. It must be the one named even if a11.yaml was read earlier.
    const auto bundled = bundle(aliasRoot, source, BundleLimits{.max_alias_bytes = 220});
    ASSERT_FALSE(bundled);
    EXPECT_EQ(bundled.error().message,
              "The document 'a10.yaml' cannot be bundled: YAML aliases expand the documents read "
              "to more than 220 bytes");
  }
}

}  // namespace
}  // namespace oxtel::plugin::openapi
