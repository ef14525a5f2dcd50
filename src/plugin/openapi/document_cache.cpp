#include "plugin/openapi/document_cache.h"

#include <utility>

#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundler.h"
#include "util/utf8.h"

namespace oxtel::plugin::openapi {

using i18n::TranslateMessage;

struct DocumentCache::Loaded : Document {
  DocumentNumber number = 0;
  util::PackedText text{};  // empty for the root, a text and one parsed again
  bool moved = false;       // the tree went into the bundle
};

std::string documentId(const Target& target) {
  return target.text ? "text:" + target.id : target.id;
}

DocumentCache::DocumentCache(Source& source, const BundleLimits& limits, json::AliasBudget& aliases,
                             MemberLookup& members)
    : source_(source), limits_(limits), aliases_(aliases), members_(members) {}

DocumentCache::~DocumentCache() = default;

Document& DocumentCache::AddRoot(Document root, std::uintmax_t bytes) {
  bytes_ += bytes;
  const DocumentNumber number = NumberOf(Target{.id = root.id});
  auto loaded = std::make_unique<Loaded>();
  static_cast<Document&>(*loaded) = std::move(root);
  loaded->number = number;
  root_ = loaded.get();
  documents_[number] = std::move(loaded);
  ++read_;
  return *root_;
}

DocumentNumber DocumentCache::NumberOf(const Target& target) {
  const auto [at, added] =
      numbers_.try_emplace(documentId(target), static_cast<DocumentNumber>(numbers_.size()));
  if (added) documents_.emplace_back();
  return at->second;
}

DocumentNumber DocumentCache::NumberOf(const Document& document) const {
  return static_cast<const Loaded&>(document).number;
}

util::Result<Document*> DocumentCache::Load(const Target& target) {
  const DocumentNumber number = NumberOf(target);
  if (documents_[number] != nullptr) return documents_[number].get();
  if (read_ >= limits_.max_documents) {
    return util::Fail(TranslateMessage("more than {{.Count}} documents would be read",
                                       {{"Count", std::to_string(limits_.max_documents)}}));
  }
  const std::uintmax_t budget = limits_.max_bytes > bytes_ ? limits_.max_bytes - bytes_ : 0;
  Target reading = target;
  auto text = source_.Read(reading, budget);
  if (!text) return util::Fail(text.error());
  if (text->size() > budget) {
    return util::Fail(TranslateMessage("the documents would exceed {{.Size}} in all",
                                       {{"Size", sizeText(limits_.max_bytes)}}));
  }
  bytes_ += text->size();
  auto loaded = std::make_unique<Loaded>();
  loaded->id = documentId(target);
  loaded->display = target.display;
  loaded->origin = target.display;
  loaded->base = reading.base;
  loaded->number = number;
  if (target.text) {
    if (!util::IsValidUtf8(*text)) {
      return util::Fail(TranslateMessage("it is not UTF-8 text", {}));
    }
    loaded->tree = Json(std::move(*text));
  } else {
    auto tree = parseDocument(*text, aliases_);
    if (!tree) {
      if (aliases_.spent()) return util::Fail(aliasesTooLarge(target.display, aliases_));
      return util::Fail(
          TranslateMessage("it cannot be parsed: {{.Error}}", {{"Error", tree.error().message}}));
    }
    loaded->tree = std::move(*tree);
    loaded->text = packer_.Pack(*text);
  }
  documents_[number] = std::move(loaded);
  ++read_;
  return documents_[number].get();
}

void DocumentCache::Readable(Document& document) {
  Loaded& loaded = static_cast<Loaded&>(document);
  if (!loaded.moved) return;
  loaded.moved = false;
  // Its first parse passed with what the shared budget had left, so a
  // budget of its own suffices.
  json::AliasBudget aliases(limits_.max_alias_bytes);
  auto tree = parseDocument(loaded.text.Unpack(), aliases);
  document.tree = tree ? std::move(*tree) : Json();
  // Copied from now on: the text is not needed again.
  loaded.text = util::PackedText();
}

Json DocumentCache::Take(Document& document, const Json& value, bool whole) {
  Loaded& loaded = static_cast<Loaded&>(document);
  if (whole && &value == &loaded.tree && !loaded.text.empty() && !loaded.moved) {
    // Its members were looked up where they stood: the index goes with the
    // values it points at.
    members_.Forget(loaded.tree);
    loaded.moved = true;
    return std::move(loaded.tree);
  }
  if (&value == &loaded.tree) Readable(document);
  return value;
}

void DocumentCache::ReleaseAllButRoot() {
  for (auto& document : documents_) {
    if (document.get() != root_) document.reset();
  }
}

}  // namespace oxtel::plugin::openapi
