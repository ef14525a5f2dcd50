#include "plugin/openapi/document_cache.h"

#include <utility>

#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundler.h"
#include "util/utf8.h"

namespace oxtel::plugin::openapi {

using i18n::TranslateMessage;

struct DocumentCache::Loaded : Document {
  DocumentNumber number = 0;
  // A parsed document other than the root, whose tree may go into the bundle.
  bool movable = false;
  bool moved = false;  // the tree went into the bundle
  // What it is parsed again from: read again by its id (`size` bytes of
  // `hash`), or its text, packed.
  bool rereads = false;
  std::uintmax_t size = 0;
  std::size_t hash = 0;
  util::PackedText text{};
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
  if (source_.ReadsConcurrently()) {
    if (const std::size_t threads = DocumentPrefetch::Threads(); threads > 0) {
      prefetch_ = std::make_unique<DocumentPrefetch>(source_, limits_, threads);
      prefetch_->Follow(*root_);
    }
  }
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
  const bool rereads = source_.ReadsAgainCheaply();
  std::optional<FetchedDocument> fetched;
  if (prefetch_ != nullptr) fetched = prefetch_->Claim(documentId(target));
  const bool readHere = !fetched;
  if (readHere) {
    fetched = fetchDocument(source_, target, budget, limits_.max_alias_bytes, !rereads);
  }
  if (!fetched->text) return util::Fail(fetched->text.error());
  if (fetched->size > budget) {
    return util::Fail(TranslateMessage("the documents would exceed {{.Size}} in all",
                                       {{"Size", sizeText(limits_.max_bytes)}}));
  }
  bytes_ += fetched->size;
  auto loaded = std::make_unique<Loaded>();
  loaded->id = documentId(target);
  loaded->display = target.display;
  loaded->origin = target.display;
  loaded->base = std::move(fetched->base);
  loaded->number = number;
  if (target.text) {
    if (!util::IsValidUtf8(*fetched->text)) {
      return util::Fail(TranslateMessage("it is not UTF-8 text", {}));
    }
    loaded->tree = Json(std::move(*fetched->text));
  } else {
    // Read ahead, its aliases had a budget of their own: it fails here
    // where it would have spent what the run has left.
    if (!aliases_.Take(fetched->aliasBytes)) {
      return util::Fail(aliasesTooLarge(target.display, aliases_));
    }
    if (!fetched->tree) {
      return util::Fail(TranslateMessage("it cannot be parsed: {{.Error}}",
                                         {{"Error", fetched->tree.error().message}}));
    }
    loaded->tree = std::move(*fetched->tree);
    loaded->movable = fetched->size > 0;
    if (rereads) {
      loaded->rereads = true;
      loaded->size = fetched->size;
      loaded->hash = fetched->hash;
    } else {
      loaded->text = packer_.Pack(*fetched->text);
    }
  }
  documents_[number] = std::move(loaded);
  ++read_;
  Document& document = *documents_[number];
  if (readHere && prefetch_ != nullptr) prefetch_->Follow(document);
  return &document;
}

util::Status DocumentCache::Readable(Document& document) {
  Loaded& loaded = static_cast<Loaded&>(document);
  if (!loaded.moved) return {};
  loaded.moved = false;
  std::string text;
  if (!loaded.text.empty()) {
    text = loaded.text.Unpack();
    // Copied from now on: the text is not needed again.
    loaded.text = util::PackedText();
  } else {
    // A parsed document's id is its target's, which is all a source that
    // reads again cheaply reads by.
    Target reading{.id = loaded.id, .display = loaded.display, .base = loaded.base};
    auto again = source_.Read(reading, loaded.size);
    if (!again || again->size() != loaded.size || textHash(*again) != loaded.hash) {
      return util::Fail(TranslateMessage(
          "The document '{{.Document}}' cannot be bundled: it changed while it was being bundled",
          {{"Document", document.display}}));
    }
    text = std::move(*again);
  }
  // Its first parse passed with what the shared budget had left, so a
  // budget of its own suffices.
  json::AliasBudget aliases(limits_.max_alias_bytes);
  auto tree = parseDocument(text, aliases);
  document.tree = tree ? std::move(*tree) : Json();
  return {};
}

util::Result<Json> DocumentCache::Take(Document& document, const Json& value, bool whole) {
  Loaded& loaded = static_cast<Loaded&>(document);
  if (whole && &value == &loaded.tree && loaded.movable && !loaded.moved) {
    // Its members were looked up where they stood: the index goes with the
    // values it points at.
    members_.Forget(loaded.tree);
    loaded.moved = true;
    return std::move(loaded.tree);
  }
  if (&value == &loaded.tree) OXTEL_TRY(Readable(document));
  return value;
}

void DocumentCache::ReleaseAllButRoot() {
  prefetch_.reset();
  for (auto& document : documents_) {
    if (document.get() != root_) document.reset();
  }
}

}  // namespace oxtel::plugin::openapi
