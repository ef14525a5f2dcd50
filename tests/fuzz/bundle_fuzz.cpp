// The bundler over documents in memory: the input is up to eight documents
// separated by NUL bytes, the first of them the root, named d0.yaml to
// d7.yaml (d5 to d7 also as d5.sh to d7.sh, read as texts). No input may
// crash it, and every bundle must be one JSON document whose references are
// all internal ("#…") or to http(s) documents elsewhere, unless a document
// holds a "$ref" that is no text: what that one holds may resolve to a text
// that reads as a reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/openapi/bundler.h"

namespace {

using oxtel::plugin::openapi::Document;
using oxtel::plugin::openapi::Target;

class MemorySource final : public oxtel::plugin::openapi::Source {
 public:
  explicit MemorySource(std::vector<std::string> documents) : documents_(std::move(documents)) {}

  oxtel::util::Result<Target> Resolve(const Document&, std::string_view reference) override {
    if (reference.starts_with("http://") || reference.starts_with("https://")) {
      return Target{.keep = true};
    }
    if (reference.starts_with("./")) reference.remove_prefix(2);
    const bool yaml = reference.size() == 7 && reference.ends_with(".yaml");
    const bool text = reference.size() == 5 && reference.ends_with(".sh");
    if ((!yaml && !text) || reference[0] != 'd' || reference[1] < '0' || reference[1] > '7') {
      return oxtel::util::Fail("no such document");
    }
    const std::string name(reference);
    return Target{.text = name.ends_with(".sh"), .id = name, .display = name, .base = name};
  }

  oxtel::util::Result<std::string> Read(Target& target, std::uintmax_t) override {
    const std::size_t index = static_cast<std::size_t>(target.id[1] - '0');
    if (index >= documents_.size()) return oxtel::util::Fail("no such document");
    return documents_[index];
  }

 private:
  std::vector<std::string> documents_;
};

// Whether `value` holds a "$ref" member that is not a text.
bool HoldsOddReference(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    const auto ref = value.find("$ref");
    if (ref != value.end() && !ref->is_string()) return true;
  }
  if (value.is_structured()) {
    for (const auto& child : value) {
      if (HoldsOddReference(child)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxtel;
  if (size > 64 * 1024) return 0;
  std::vector<std::string> documents(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && documents.size() < 8) {
      documents.emplace_back();
    } else {
      documents.back() += static_cast<char>(data[i]);
    }
  }
  json::AliasBudget aliases(1 << 20);
  auto root = plugin::openapi::parseDocument(documents[0], aliases);
  if (!root || !root->is_object()) return 0;
  bool odd = HoldsOddReference(*root);
  for (std::size_t i = 1; i < documents.size() && !odd; ++i) {
    json::AliasBudget own(1 << 20);
    auto parsed = plugin::openapi::parseDocument(documents[i], own);
    odd = parsed && HoldsOddReference(*parsed);
  }
  MemorySource source(documents);
  const plugin::openapi::BundleLimits limits{.max_documents = 16,
                                             .max_bytes = 1 << 20,
                                             .max_copied_values = 20'000,
                                             .max_alias_bytes = 1 << 20};
  auto bundled = plugin::openapi::bundleDocument(Document{.id = "d0.yaml",
                                                          .display = "d0.yaml",
                                                          .base = "d0.yaml",
                                                          .tree = std::move(*root),
                                                          .root = true},
                                                 documents[0].size(), source, limits, aliases);
  if (!bundled || !*bundled) return 0;
  const auto tree = nlohmann::ordered_json::parse(**bundled, nullptr, false);
  if (tree.is_discarded()) std::abort();
  if (odd) return 0;
  const std::function<void(const nlohmann::ordered_json&)> check =
      [&](const nlohmann::ordered_json& value) {
        if (value.is_object()) {
          const auto ref = value.find("$ref");
          if (ref != value.end() && ref->is_string()) {
            const std::string& text = ref->get_ref<const std::string&>();
            if (!text.empty() && !text.starts_with('#') && !text.starts_with("http://") &&
                !text.starts_with("https://")) {
              std::abort();
            }
          }
        }
        if (value.is_structured()) {
          for (const auto& child : value) check(child);
        }
      };
  check(tree);
  return 0;
}
