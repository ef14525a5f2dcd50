// Where the places a validator's verdict names lie in the documents the user
// wrote: a verdict's path (a JSON pointer, a URI fragment or the dotted form)
// into the document the plugin sent becomes a file, a JSON pointer in it and
// the line and column where the value there starts. For a bundle the place
// is looked up through the bundle's origins, so that it lies in the file the
// value came from, never in the bundle.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/openapi/bundle_origins.h"
#include "plugin/openapi/json_pointer.h"

namespace oxtel::plugin::openapi {

// A place in a document the user wrote.
struct Location {
  std::string file;     // a path relative to the current directory, a URL, or "-"
  std::string pointer;  // the JSON pointer of the place in `file`
  int line = 0;         // 1-based
  int column = 0;       // 1-based, in Unicode code points
  bool operator==(const Location&) const = default;
};

// The reference tokens that the verdict's `path` names in `document`:
// - a JSON pointer ("/paths/~1pets/get", "" for the whole document);
// - a URI fragment ("#/paths/~1pets/get"), percent-decoded first;
// - the dotted form ("paths./pets.get", "tags.0"), resolved against the
//   members of `document`, which is asked for only then: keys may hold dots,
//   so at each object the longest key that matches is tried first, then the
//   shorter ones; array elements by decimal index.
// std::nullopt when the path is malformed or, in the dotted form, names
// nothing (`document` giving nullptr names nothing). A pointer or fragment
// is not checked against the document here.
std::optional<std::vector<std::string>> PathSegments(std::string_view path,
                                                     const std::function<const Json*()>& document);

// A document's text, had when first asked for and kept while the source
// lives (so a document is read at most once); std::nullopt when it cannot be
// had. The view stays valid as long as the source.
using TextSource = std::function<std::optional<std::string_view>()>;

// The text of the file at `path`, read when first asked for (at most
// kMaxLocalDocumentBytes; a larger or unreadable file gives nothing).
TextSource FileText(std::string path);

// How problem lines name the file the user typed as `path`: relative to the
// current directory when it lies in its tree, without a leading "./", with
// "/" between its steps on every system (as the bundle's own names).
std::string FileDisplayName(const std::string& path);

// The origin of the bundle's value at the JSON pointer `pointer` (a value
// the bundler placed, or a reference it rewrote; see OriginOf), or
// std::nullopt for a place it took from no document.
using OriginLookup = std::function<std::optional<Origin>(std::string_view pointer)>;

// A document a location may lie in: how lines name it, and its text.
struct SourceDocument {
  std::string file;
  TextSource text;
};

// Where the values of a bundle came from, and the texts of the documents
// they came from. Without `origins` nothing in the bundle is located: it is
// a document the user never wrote.
struct BundleSources {
  OriginLookup origins{};
  // The document an origin names, or std::nullopt when it is not known.
  std::function<std::optional<SourceDocument>(std::string_view document)> documents{};
};

// What the plugin sent to the service: the document (`file`, `text`) and,
// when it is a bundle, where its values came from.
struct SentDocument {
  std::string file{};
  TextSource text{};
  std::optional<BundleSources> bundle{};
};

// Locates verdicts' paths in the documents behind one sent document. Texts
// are read only when Locate first needs them, and once; a document is
// parsed (for the dotted form) only when a path in that form comes.
class Locator {
 public:
  explicit Locator(SentDocument sent);

  // The place of each of `paths` (in the order given), or std::nullopt for
  // a path that names nothing in the sent document, or whose origin, file or
  // value cannot be had. All places in one document are found in one pass
  // over its text.
  std::vector<std::optional<Location>> Locate(const std::vector<std::string>& paths);

 private:
  std::optional<std::string_view> SentText();
  const Json* SentTree();

  SentDocument sent_;
  std::optional<std::optional<std::string_view>> sentText_;
  std::optional<Json> tree_;
  bool parsed_ = false;
};

}  // namespace oxtel::plugin::openapi
