/*
 * Follows a reference, which may cross several documents, to the value its pointer names, and
 * turns failures into translated messages. Follow keeps an explicit stack of levels: start splits
 * a reference into address and pointer, Open maps the address to a document, and the loop steps
 * one pointer segment at a time. When a reference stands in the way, a new level is pushed for it,
 * and its result becomes the outer level's position. Open remembers its answers by the holder's
 * base and the address, so opened_ and bases_ must be emptied together.
 */
#include "plugin/openapi/reference_resolution.h"

#include <unordered_set>

#include "host/common/http/url.h"
#include "plugin/i18n/i18n.h"

namespace oxtel::plugin::openapi {
namespace {

using i18n::TranslateMessage;

// The answers of the source kept at most, by base and address.
constexpr std::size_t kMaxOpened = 1024;

std::string reason(std::string_view text) { return TranslateMessage(text, {}); }

// `pointer` as a URI fragment that reads back as it: "%" is encoded, the
// rest is kept as written like the pointers of the bundle's other references.
std::string fragmentText(std::string_view pointer) {
  std::string text;
  for (const char c : pointer) {
    // start percent-decodes fragments, so a literal "%" has to be doubled up here: the pointer
    // "/a%20b" becomes "/a%2520b", which decodes to "/a%20b" again, while unencoded it would
    // decode to "/a b".
    if (c == '%') {
      text += "%25";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

std::string cannotBundle(std::string_view reference, const Document& holder,
                         const std::string& why) {
  return TranslateMessage(
      "The reference '{{.Reference}}' in '{{.Document}}' cannot be bundled: {{.Reason}}",
      {{"Reference", std::string(reference)}, {"Document", holder.display}, {"Reason", why}});
}

std::string describe(const ResolutionFailure& failure) {
  // cannotBundle reads only the display name of its holder, so a Document with nothing else set is
  // enough.
  const Document holder{.display = failure.holder};
  switch (failure.kind) {
    case ResolutionError::kUnreadable:
      return cannotBundle(failure.reference, holder, failure.detail);
    // These details are finished messages already; wrapping them in cannotBundle would nest one
    // sentence in another.
    case ResolutionError::kAliasesSpent:
    case ResolutionError::kChanged:
      return failure.detail;
    case ResolutionError::kMatchesNothing:
      return cannotBundle(failure.reference, holder,
                          TranslateMessage("the pointer '{{.Pointer}}' matches nothing",
                                           {{"Pointer", failure.detail}}));
    case ResolutionError::kCircular:
      return cannotBundle(
          failure.reference, holder,
          reason("its pointer passes through references that lead back to each other"));
    case ResolutionError::kNestsTooDeeply:
      return TranslateMessage(
          "The document '{{.Document}}' cannot be bundled: its references nest too deeply",
          {{"Document", failure.detail}});
    case ResolutionError::kThroughElsewhere:
      return cannotBundle(
          failure.reference, holder,
          reason("a pointer leads through it to a document elsewhere, which is not bundled"));
  }
  return {};
}

// One reference being followed: where its pointer has reached so far.
struct ReferenceResolver::Level {
  std::string reference;
  Document* holder;
  Followed followed;  // the document and pointer as written
  std::vector<std::string> wanted;
  std::size_t next = 0;  // of `wanted`
  // at, reached and value move together: value is what the pointer reached names in the document
  // at. Once a reference has been passed, at may differ from followed.doc, and reached is no
  // longer a prefix of wanted.
  Document* at = nullptr;
  std::vector<std::string> reached{};
  const Json* value = nullptr;
};

void ReferenceResolver::Clear() {
  // The keys of opened_ point into bases_, so neither may outlive the other.
  opened_.clear();
  bases_.clear();
}

std::pair<const std::string*, std::string> ReferenceResolver::openedKey(const Document& holder,
                                                                        std::string_view address) {
  // Inserting a base that is already there yields the existing element, and set elements never
  // move, so equal bases give equal pointers and the key needs no copy of the base.
  return {&*bases_.insert(holder.base).first, std::string(address)};
}

Resolution<Document*> ReferenceResolver::Open(std::string_view reference, Document& holder,
                                              std::string_view address) {
  // A stored nullptr is an answer too (the reference stays as written), so the test is for the
  // entry, not for its value. Failures are not stored.
  if (const auto known = opened_.find(openedKey(holder, address)); known != opened_.end()) {
    return known->second;
  }
  auto target = source_.Resolve(holder, address);
  if (!target) {
    return std::unexpected(ResolutionFailure{ResolutionError::kUnreadable, std::string(reference),
                                             holder.display, std::move(target.error().message)});
  }
  return Open(reference, holder, address, *target);
}

Resolution<Document*> ReferenceResolver::Open(std::string_view reference, Document& holder,
                                              std::string_view address, const Target& target) {
  Document* doc = nullptr;
  if (!target.keep) {
    auto loaded = documents_.Load(target);
    if (!loaded) {
      // Spent aliases end the bundle with a message of their own.
      const ResolutionError kind =
          documents_.AliasesSpent() ? ResolutionError::kAliasesSpent : ResolutionError::kUnreadable;
      return std::unexpected(ResolutionFailure{kind, std::string(reference), holder.display,
                                               std::move(loaded.error().message)});
    }
    doc = *loaded;
  }
  // Clearing must come before openedKey: a key made earlier would point to a base that Clear has
  // just destroyed.
  if (opened_.size() >= kMaxOpened) Clear();
  opened_.emplace(openedKey(holder, address), doc);
  return doc;
}

Resolution<ReferenceResolver::Level> ReferenceResolver::start(std::string_view reference,
                                                              Document& holder) {
  Level level{.reference = std::string(reference), .holder = &holder, .followed = {}, .wanted = {}};
  Followed& followed = level.followed;
  // "pets.yaml#/a%20b" gives the address "pets.yaml", the fragment "/a%20b" and the pointer "/a
  // b". Without "#" the whole text is the address and the pointer stays empty; an address that is
  // empty means the holder itself.
  const std::size_t hash = reference.find('#');
  const std::string_view address = reference.substr(0, hash);
  if (hash != std::string_view::npos) followed.fragment = reference.substr(hash + 1);
  followed.doc = &holder;
  if (!address.empty()) {
    OXTEL_TRY_ASSIGN(auto opened, Open(reference, holder, address));
    // Such a level has no document, position or value, so callers must test keep before using it.
    if (opened == nullptr) {
      followed.keep = true;
      return level;
    }
    followed.doc = opened;
  }
  followed.pointer = host::http::PercentDecode(followed.fragment);
  auto segments = pointerSegments(followed.pointer);
  if (!segments) {
    return std::unexpected(ResolutionFailure{ResolutionError::kMatchesNothing, level.reference,
                                             holder.display, followed.pointer});
  }
  level.wanted = std::move(*segments);
  level.at = followed.doc;
  level.value = &followed.doc->tree;
  level.reached.reserve(level.wanted.size());
  return level;
}

Resolution<Followed> ReferenceResolver::Follow(std::string_view reference, Document& holder) {
  OXTEL_TRY_ASSIGN(auto first, start(reference, holder));
  if (first.followed.keep) return std::move(first.followed);
  // The places of the references being followed partway along pointers,
  // to end a circle of them; each holds the one below it on `levels`.
  std::unordered_set<ValueKey, ValueKeyHash> passing;
  std::vector<Level> levels;
  levels.push_back(std::move(first));
  for (;;) {
    // This reference into the vector is taken anew on each round, since pushing or popping a level
    // invalidates it.
    Level& level = levels.back();
    // The value at the end of the pointer is returned as it stands, even when it is itself a
    // reference; only those met before the last segment are followed.
    if (level.next == level.wanted.size()) {
      Followed followed = std::move(level.followed);
      // For "#/a/b" where "/a" refers to "other.yaml#/x", the result is the document other.yaml
      // with the pointer "/x/b". When no reference was passed, the fragment keeps its original
      // spelling.
      if (level.at != followed.doc || level.reached != level.wanted) {
        followed.doc = level.at;
        followed.pointer = pointerText(level.reached);
        followed.fragment = fragmentText(followed.pointer);
      }
      followed.segments = std::move(level.reached);
      followed.value = level.value;
      levels.pop_back();
      if (levels.empty()) return followed;
      // The outer level's next is not advanced, so the segment that was missing is looked up
      // again, now in the value the inner reference led to.
      Level& outer = levels.back();
      outer.at = followed.doc;
      outer.reached = std::move(followed.segments);
      outer.value = followed.value;
      continue;
    }
    if (level.value == &level.at->tree) {
      if (auto readable = documents_.Readable(*level.at); !readable) {
        return std::unexpected(ResolutionFailure{.kind = ResolutionError::kChanged,
                                                 .detail = readable.error().message});
      }
    }
    const std::string& segment = level.wanted[level.next];
    // An object met partway that is a reference and lacks the next member
    // stands for what the reference leads to.
    if (level.value->is_object() && members_.Find(*level.value, segment) == nullptr) {
      // Since only a missing member leads here, "/a/$ref" names the reference's own text and
      // siblings of "$ref" stay reachable. A "$ref" that is not a string is treated as an ordinary
      // member.
      const Json* ref = members_.Find(*level.value, "$ref");
      if (ref != nullptr && ref->is_string()) {
        if (!passing.insert({documents_.NumberOf(*level.at), pointerText(level.reached)}).second) {
          return std::unexpected(ResolutionFailure{ResolutionError::kCircular, level.reference,
                                                   level.holder->display});
        }
        // The limit is 4 * 512 = 2048 places: the 2049th ends the call.
        if (passing.size() > kMaxPassingReferences) {
          return std::unexpected(ResolutionFailure{.kind = ResolutionError::kNestsTooDeeply,
                                                   .detail = level.at->display});
        }
        const std::string& text = ref->get_ref<const std::string&>();
        // The inner address is relative to the document the reference stands in, which need not be
        // the one Follow began with.
        OXTEL_TRY_ASSIGN(auto inner, start(text, *level.at));
        // On the outermost reference keep is a valid result, but here segments remain and there is
        // no tree to look them up in.
        if (inner.followed.keep) {
          return std::unexpected(
              ResolutionFailure{ResolutionError::kThroughElsewhere, text, level.at->display});
        }
        levels.push_back(std::move(inner));
        continue;
      }
    }
    level.value = followSegment(*level.value, segment, members_);
    if (level.value == nullptr) {
      return std::unexpected(ResolutionFailure{ResolutionError::kMatchesNothing, level.reference,
                                               level.holder->display, level.followed.pointer});
    }
    level.reached.push_back(segment);
    ++level.next;
  }
}

}  // namespace oxtel::plugin::openapi
