// The documents of one bundle, each read through its `Source` and parsed
// once: the root, and every document a reference leads to, by id. It keeps
// the limits of the run on documents and bytes read, and numbers every id it
// is asked about (value_key.h).
//
// Where the source reads concurrently, documents are read ahead on threads
// of their own (document_prefetch.h) and taken here in the walk's order.
//
// A document's tree may go into the bundle whole once (Take), and is parsed
// again should the document be read after that (Readable): from its text
// read once more, when the source reads again cheaply, which must be the
// text read first (the same size and hash); else from the text kept,
// packed, until then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugin/openapi/bundle.h"
#include "plugin/openapi/document_prefetch.h"
#include "plugin/openapi/document_source.h"
#include "plugin/openapi/json_pointer.h"
#include "plugin/openapi/value_key.h"
#include "util/packed_text.h"
#include "util/result.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::openapi {

class DocumentCache {
 public:
  // `aliases` is shared with the root's parse; `members` holds the indexes of
  // the documents' objects, which go with a tree taken whole.
  DocumentCache(Source& source, const BundleLimits& limits, json::AliasBudget& aliases,
                MemberLookup& members);
  ~DocumentCache();
  DocumentCache(const DocumentCache&) = delete;
  DocumentCache& operator=(const DocumentCache&) = delete;

  // The root, `bytes` long as read; it counts towards the bytes read.
  Document& AddRoot(Document root, std::uintmax_t bytes);
  Document& root() { return *root_; }

  // The number of what `target` names (a text and a parsed document of one
  // file are two), whether read or not.
  DocumentNumber NumberOf(const Target& target);
  DocumentNumber NumberOf(const Document& document) const;

  // The document `target` names, read and parsed the first time. Errors are
  // the reasons shown after the reference, except when the YAML aliases of
  // the run are spent (AliasesSpent): then the finished message.
  util::Result<Document*> Load(const Target& target);
  bool AliasesSpent() const { return aliases_.spent(); }

  // Makes `document`'s tree readable: parsed again when it went into the
  // bundle (read once more; copied from then on). Fails with the finished
  // message when the document read again is not the one read first.
  util::Status Readable(Document& document);

  // `value` (within `document`, its whole tree when `whole`) to be placed in
  // the bundle: a whole parsed document is moved there the first time rather
  // than copied. Fails as Readable does.
  util::Result<Json> Take(Document& document, const Json& value, bool whole);

  // Lets every document but the root go, and stops reading ahead.
  void ReleaseAllButRoot();

 private:
  struct Loaded;

  Source& source_;
  const BundleLimits& limits_;
  json::AliasBudget& aliases_;
  MemberLookup& members_;
  std::uintmax_t bytes_ = 0;  // read so far
  std::size_t read_ = 0;      // documents read so far, the root included
  Document* root_ = nullptr;
  std::unordered_map<std::string, DocumentNumber> numbers_;  // by id
  std::vector<std::unique_ptr<Loaded>> documents_;           // by number; null: not read
  util::TextPacker packer_;
  std::unique_ptr<DocumentPrefetch> prefetch_;  // null: documents are read when asked for
};

// The id a document of `target` has among the documents of a bundle.
std::string documentId(const Target& target);

}  // namespace oxtel::plugin::openapi
