// The resolution of a reference to what it leads to: its document, read
// through the document cache, and the value its pointer names, evaluated
// over the resolved tree (a reference met partway along the pointer is
// followed, without recursion however long such a chain is). Failures carry
// their kind; `describe` writes every message of them.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/openapi/document_cache.h"
#include "plugin/openapi/document_source.h"
#include "plugin/openapi/json_pointer.h"

namespace oxtel::plugin::openapi {

// References followed partway along pointers, one within the other, at most.
inline constexpr std::size_t kMaxPassingReferences = 4 * 512;

enum class ResolutionError {
  kUnreadable,        // the route refuses it, or it cannot be read or parsed
  kAliasesSpent,      // the YAML aliases of the run are spent
  kMatchesNothing,    // its pointer names nothing
  kCircular,          // its pointer passes through references that lead back to each other
  kNestsTooDeeply,    // more than kMaxPassingReferences references along pointers
  kThroughElsewhere,  // a pointer passes through it to a document elsewhere
  kChanged,           // a document read again is not the one read first
};

struct ResolutionFailure {
  ResolutionError kind;
  std::string reference{};  // the reference that failed, as written
  std::string holder{};     // how messages name the document holding it
  // kUnreadable: the reason; kAliasesSpent, kChanged: the finished message;
  // kMatchesNothing: the pointer; kNestsTooDeeply: the document.
  std::string detail{};
};

// The finished message of `failure`.
std::string describe(const ResolutionFailure& failure);

// The finished message for `reference`, held by `holder`, that cannot be
// bundled because of `why`.
std::string cannotBundle(std::string_view reference, const Document& holder,
                         const std::string& why);

template <typename T>
using Resolution = std::expected<T, ResolutionFailure>;

// A reference followed to its value: `doc`, `pointer` and `segments` say
// where the value stands once references met along the pointer are followed.
struct Followed {
  bool keep = false;  // a document elsewhere: the reference stays as written
  Document* doc = nullptr;
  std::string fragment{};  // as written, or the pointer where it passed through references
  std::string pointer{};   // decoded
  std::vector<std::string> segments{};
  const Json* value = nullptr;
};

class ReferenceResolver {
 public:
  ReferenceResolver(Source& source, DocumentCache& documents, MemberLookup& members)
      : source_(source), documents_(documents), members_(members) {}

  // `reference`, held by `holder`, followed to its document and value.
  Resolution<Followed> Follow(std::string_view reference, Document& holder);

  // The document `address` in `holder` leads to, read, or nullptr for one
  // elsewhere whose reference stays as written. The answers of the source
  // are kept by base and address: a file's path is resolved through the
  // file system, which thousands of references to one file would otherwise
  // ask each time. At most kMaxOpened are kept, all forgotten when that many
  // are: most addresses of a large tree are met once or twice, and a
  // document is read once however often it is asked for.
  Resolution<Document*> Open(std::string_view reference, Document& holder,
                             std::string_view address);
  // As above, once the source has said where `address` leads.
  Resolution<Document*> Open(std::string_view reference, Document& holder, std::string_view address,
                             const Target& target);

  // Forgets the answers kept.
  void Clear();

 private:
  struct Level;

  // The level that follows `reference` from `holder`: its document opened
  // and its pointer taken apart.
  Resolution<Level> start(std::string_view reference, Document& holder);
  std::pair<const std::string*, std::string> openedKey(const Document& holder,
                                                       std::string_view address);

  Source& source_;
  DocumentCache& documents_;
  MemberLookup& members_;
  std::set<std::string> bases_;  // those of the documents holding references
  // What references lead to, by base and address (nullptr: kept as written).
  std::map<std::pair<const std::string*, std::string>, Document*> opened_;
};

}  // namespace oxtel::plugin::openapi
