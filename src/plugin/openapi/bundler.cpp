#include "plugin/openapi/bundler.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundle_writer.h"
#include "plugin/openapi/component_names.h"
#include "plugin/openapi/component_slots.h"
#include "plugin/openapi/document_cache.h"
#include "plugin/openapi/document_prefetch.h"
#include "plugin/openapi/json_pointer.h"
#include "plugin/openapi/reference_resolution.h"
#include "plugin/openapi/value_key.h"
#include "util/json_decode.h"
#include "util/json_member_index.h"
#include "util/strings.h"

namespace oxtel::plugin::openapi {
namespace {

using i18n::TranslateMessage;

// Copies in place nest inside each other; beyond this the walk stops.
constexpr int kMaxWalkDepth = 4 * json::kMaxJsonDepth;
// A value placed in a section is walked at once while fewer calls of walk
// than this are open, else after the others.
constexpr int kMaxEagerDepth = json::kMaxJsonDepth / 2;

std::string reason(std::string_view text) { return TranslateMessage(text, {}); }

// The values in `value`, itself included.
std::size_t countValues(const Json& value) {
  std::size_t count = 1;
  if (value.is_structured()) {
    for (const Json& child : value) count += countValues(child);
  }
  return count;
}

// One step of the walk's path from the value being walked: a member's name,
// or an element's index when `name` is null.
struct PathStep {
  const std::string* name;
  std::size_t index;
};

// Where a value being walked stands: at `bundle` in the bundle (an escaped
// pointer), taken from `source` in `doc` (the walk's path below is the same
// on both sides).
struct Context {
  std::string bundle;
  const Document* doc;
  std::string source;
  std::size_t depth;  // steps of the path before it
};

std::string escapedStep(std::string_view name) {
  std::string text;
  for (const char c : name) {
    if (c == '~') {
      text += "~0";
    } else if (c == '/') {
      text += "~1";
    } else {
      text += c;
    }
  }
  return text;
}

class Bundler {
 public:
  Bundler(Source& source, const BundleLimits& limits, json::AliasBudget& aliases,
          BundleOrigins* origins)
      : limits_(limits),
        shared_(source),
        documents_(shared_, limits_, aliases, members_),
        resolver_(shared_, documents_, members_),
        source_(shared_),
        origins_(origins),
        writer_(limits.max_bytes) {}

  util::Result<std::optional<std::string>> Run(Document root, std::uintmax_t rootBytes) {
    swagger_ = root.tree.contains("swagger");
    if (const auto version = root.tree.find("openapi");
        !swagger_ && version != root.tree.end() && version->is_string()) {
      pathItems_ = hasPathItemSection(version->get_ref<const std::string&>());
    }
    root_ = &documents_.AddRoot(std::move(root), rootBytes);
    if (origins_ != nullptr) origins_->SetRoot(root_->origin);

    OXTEL_TRY(expandSections());
    // Every name a section holds is taken, those copied in just now included.
    for (const Section& section : kSections) {
      const std::string_view name = swagger_ ? section.swagger : section.oas;
      if (name.empty()) continue;
      if (Json* members = existingSection(name); members != nullptr) {
        for (const auto& member : members->items()) names_.Take(std::string(name), member.key());
      }
    }
    OXTEL_TRY(adoptComponents());
    OXTEL_TRY(drain(0));
    contexts_.push_back({std::string(), root_, std::string(), 0});
    if (auto walked = walk(root_->tree, Slot::Document, *root_, 0); !walked) {
      return util::Fail(walked.error());
    }
    contexts_.pop_back();
    OXTEL_TRY(drain(0));
    if (!changed_) return std::optional<std::string>();
    // Nothing reads the other documents any more: what the bundle took of
    // them is written, and the rest goes before the root is.
    releaseDocuments();
    placed_.clear();
    return writer_.WriteRoot(root_->tree, swagger_, root_->display);
  }

 private:
  // A value placed in a section: its tree while it is walked, then its
  // place in the writer, which holds its text.
  struct Placed {
    std::size_t place;
    Json value;
  };
  // A value to be walked apart from the tree that led to it, its references
  // resolved against `doc`; it stands at `bundle` and came from `source`.
  struct Pending {
    Json* node;
    Document* doc;
    Slot slot;
    Placed* placed = nullptr;         // `node` is its value
    const Json* standsFor = nullptr;  // the root's reference whose content `node` is
    std::string bundle{};
    std::string source{};
  };

  // Walks `next`, with `base` calls of walk open already, and unless it is
  // part of the root writes it and lets its tree go. Copies in place within
  // it start afresh: it is a value of its own.
  util::Status complete(const Pending& next, int base) {
    std::unordered_set<ValueKey, ValueKeyHash> inlining;
    std::swap(inlining, inlining_);
    const int outer = base_;
    base_ = base;
    contexts_.push_back({next.bundle, next.doc, next.source, path_.size()});
    auto walked = walk(*next.node, next.slot, *next.doc, 0);
    contexts_.pop_back();
    base_ = outer;
    std::swap(inlining, inlining_);
    if (!walked) return walked;
    if (next.placed != nullptr) {
      writer_.Fill(next.placed->place, next.placed->value);
      next.placed->value = Json();
    } else if (next.standsFor != nullptr) {
      writer_.Replace(*next.standsFor, writer_.Write(*next.node));
      *next.node = Json();
    }
    return writer_.Room(root_->display);
  }

  // Walks the values waiting their turn, and those they add, with `base`
  // calls of walk open.
  util::Status drain(int base) {
    while (!pending_.empty()) {
      // Taken off first: walking it may add to the list.
      const Pending next = std::move(pending_.front());
      pending_.pop_front();
      if (auto completed = complete(next, base); !completed) return completed;
    }
    return {};
  }

  void releaseDocuments() {
    documents_.ReleaseAllButRoot();
    members_ = MemberLookup();
    resolver_.Clear();
    locations_.clear();
    names_ = ComponentNames();
    inlining_.clear();
    adopted_.clear();
    sectionHolders_.clear();
  }

  // The pointer in the bundle of the value the walk stands at.
  std::string bundlePointer() const {
    const Context& context = contexts_.back();
    std::string pointer = context.bundle;
    appendPath(pointer, context.depth);
    return pointer;
  }

  // Where the value the walk stands at came from.
  Origin sourceOrigin() const {
    const Context& context = contexts_.back();
    Origin origin{context.doc->origin, context.source};
    appendPath(origin.pointer, context.depth);
    return origin;
  }

  void appendPath(std::string& pointer, std::size_t from) const {
    for (std::size_t i = from; i < path_.size(); ++i) {
      pointer += '/';
      pointer +=
          path_[i].name != nullptr ? escapedStep(*path_[i].name) : std::to_string(path_[i].index);
    }
  }

  void record(std::string bundle, const Document& doc, std::string pointer) {
    if (origins_ != nullptr) origins_->Record(std::move(bundle), {doc.origin, std::move(pointer)});
  }

  Json* existingSection(std::string_view name) {
    Json* container = &root_->tree;
    if (!swagger_) {
      const auto components = container->find("components");
      if (components == container->end() || !components->is_object()) return nullptr;
      container = &*components;
    }
    const auto found = container->find(std::string(name));
    if (found == container->end() || !found->is_object()) return nullptr;
    return &*found;
  }

  std::string sectionLocation(std::string_view section) const {
    return std::string(swagger_ ? "#/" : "#/components/") + std::string(section);
  }

  std::string location(std::string_view section, std::string_view name) const {
    return sectionLocation(section) + "/" + std::string(name);
  }

  ValueKey keyOf(const Followed& found) const {
    return {documents_.NumberOf(*found.doc), found.pointer};
  }

  util::Result<Followed> follow(std::string_view reference, Document& holder) {
    auto followed = resolver_.Follow(reference, holder);
    if (!followed) return util::Fail(describe(followed.error()));
    return std::move(*followed);
  }

  // The value `found` leads to, for reading: a document whose tree went
  // into the bundle is parsed again first.
  util::Result<const Json*> contentOf(const Followed& found) {
    if (found.value == &found.doc->tree) OXTEL_TRY(documents_.Readable(*found.doc));
    return found.value;
  }

  // The value `found` leads to, to be placed in the bundle.
  util::Result<Json> take(const Followed& found) {
    return documents_.Take(*found.doc, *found.value, found.segments.empty());
  }

  // Counts the values of `content`, about to be copied in place for
  // `reference` in `holder`, against the limit of the run.
  util::Status countCopy(const Json& content, std::string_view reference, const Document& holder) {
    copiedValues_ += countValues(content);
    if (copiedValues_ <= limits_.max_copied_values) return {};
    return util::Fail(
        cannotBundle(reference, holder,
                     TranslateMessage("copies in place would exceed {{.Count}} values",
                                      {{"Count", std::to_string(limits_.max_copied_values)}})));
  }

  // The members of `reference` other than "$ref" go into `content` when it
  // is an object, and take precedence; copied, or moved when `move`. They
  // stand at `bundle` + their name in the bundle and came from `from` in
  // `holder`.
  void mergeMembers(Json& content, Json& reference, bool move, const std::string& bundle,
                    const Document& holder, const std::string& from) {
    if (!content.is_object()) return;
    json::MemberIndex contentMembers;
    for (auto& sibling : reference.items()) {
      if (sibling.key() == "$ref") continue;
      Json& into = contentMembers.Member(content, sibling.key());
      into = move ? std::move(sibling.value()) : sibling.value();
      if (origins_ != nullptr) {
        const std::string step = "/" + escapedStep(sibling.key());
        record(bundle + step, holder, from + step);
      }
    }
  }

  // Takes in place the content `value` (held by `holder`) refers to while
  // it is a reference to another document; its other members override
  // those of the content. Returns the document whose references the content
  // holds, and sets `source` to where it came from. `where` is its location
  // in the bundle, through which other references into the same content are
  // made.
  util::Result<Document*> copyInPlace(Json& value, Document* holder, const std::string& where,
                                      std::string& source) {
    std::unordered_set<ValueKey, ValueKeyHash> copied;
    for (;;) {
      if (!value.is_object()) return holder;
      const auto ref = value.find("$ref");
      if (ref == value.end() || !ref->is_string()) return holder;
      const std::string reference = ref->get<std::string>();
      if (reference.empty() || (holder == root_ && reference.starts_with('#'))) return holder;
      OXTEL_TRY_ASSIGN(auto followed, follow(reference, *holder));
      if (followed.keep || followed.doc == root_) return holder;
      const ValueKey key = keyOf(followed);
      if (!copied.insert(key).second) {
        return util::Fail(cannotBundle(
            reference, *holder, reason("it leads back to itself and cannot be copied in place")));
      }
      OXTEL_TRY_ASSIGN(const Json* found, contentOf(followed));
      if (auto counted = countCopy(*found, reference, *holder); !counted) {
        return util::Fail(counted.error());
      }
      changed_ = true;
      locations_.emplace(key, where);
      Json content = *found;
      const std::string bundle = where.substr(1);
      mergeMembers(content, value, true, bundle, *holder, source);
      members_.Forget(value);
      value = std::move(content);
      source = pointerText(followed.segments);
      record(bundle, *followed.doc, source);
      holder = followed.doc;
    }
  }

  // A root "components" (a swagger 2 document's sections are at the top)
  // and the root's sections that are references to other documents take
  // their content in place before anything is placed, so that the names they
  // hold are taken. Each is walked as a document of its own.
  util::Status expandSections() {
    Json* container = &root_->tree;
    Document* holder = root_;
    std::string holderSource = swagger_ ? "" : "/components";
    if (!swagger_) {
      const auto components = container->find("components");
      if (components == container->end()) return {};
      OXTEL_TRY_ASSIGN(auto expanded,
                       copyInPlace(*components, root_, "#/components", holderSource));
      holder = expanded;
      if (holder != root_) {
        adopted_.insert(&*components);
        pending_.push_back({&*components, holder, Slot::Components, nullptr, nullptr, "/components",
                            holderSource});
      }
      if (!components->is_object()) return {};
      container = &*components;
    }
    for (const Section& section : kSections) {
      const std::string name(swagger_ ? section.swagger : section.oas);
      if (name.empty()) continue;
      const auto members = container->find(name);
      if (members == container->end()) continue;
      const std::string where = sectionLocation(name);
      std::string source = holderSource + "/" + name;
      OXTEL_TRY_ASSIGN(auto expanded, copyInPlace(*members, holder, where, source));
      sectionHolders_[name] = {expanded, source};
      if (expanded != holder) {
        adopted_.insert(&*members);
        const Slot parent = swagger_ ? Slot::Document : Slot::Components;
        pending_.push_back({&*members, expanded, childSlot(parent, name, swagger_), nullptr,
                            nullptr, where.substr(1), source});
      }
    }
    return {};
  }

  // Root components that are nothing but a reference to another document
  // take its content in place, under their own name. Every such name is
  // known before any content is walked, so that references between them
  // lead to those names; a whole file is only resolved then, and read when
  // its content is taken.
  util::Status adoptComponents() {
    struct Adopting {
      Json* value;
      Document* from;
      Slot slot;
      std::string reference;
      std::optional<Target> file;  // where a whole file is, not read yet
      std::string bundle;          // where it stands in the bundle
      std::string source;          // where `value` stands in `from`
    };
    std::vector<Adopting> adopting;
    for (const Section& section : kSections) {
      const std::string name(swagger_ ? section.swagger : section.oas);
      if (name.empty()) continue;
      Json* members = existingSection(name);
      if (members == nullptr) continue;
      const auto holder = sectionHolders_.find(name);
      Document& from = holder == sectionHolders_.end() ? *root_ : *holder->second.first;
      const std::string fromPointer =
          holder == sectionHolders_.end() ? sectionLocation(name).substr(1) : holder->second.second;
      for (auto& member : members->items()) {
        Json& value = member.value();
        if (!value.is_object()) continue;
        const auto ref = value.find("$ref");
        if (ref == value.end() || !ref->is_string()) continue;
        std::string reference = ref->get<std::string>();
        if (reference.empty() || reference.starts_with('#')) continue;
        ValueKey key;
        std::optional<Target> file;
        if (reference.find('#') == std::string::npos) {
          auto target = source_.Resolve(from, reference);
          if (!target) return util::Fail(cannotBundle(reference, from, target.error().message));
          if (target->keep || (!target->text && target->id == root_->id)) continue;
          key = {documents_.NumberOf(*target), ""};
          file = std::move(*target);
        } else {
          OXTEL_TRY_ASSIGN(auto followed, follow(reference, from));
          if (followed.keep || followed.doc == root_) continue;
          key = keyOf(followed);
        }
        changed_ = true;
        // Another member took it first: this one is a reference to that
        // one, made when its section is walked.
        if (locations_.contains(key)) continue;
        const std::string placedAt = location(name, member.key());
        locations_[key] = placedAt;
        adopted_.insert(&value);
        adopting.push_back({&value, &from, section.slot, std::move(reference), std::move(file),
                            placedAt.substr(1), fromPointer + "/" + escapedStep(member.key())});
      }
    }
    // The root keeps each reference, through which pointers may pass; the
    // content is walked apart and written in its place.
    for (Adopting& next : adopting) {
      Followed followed;
      if (next.file) {
        auto opened = resolver_.Open(next.reference, *next.from, next.reference, *next.file);
        if (!opened) return util::Fail(describe(opened.error()));
        followed.doc = *opened;
        followed.value = &followed.doc->tree;
      } else {
        OXTEL_TRY_ASSIGN(auto found, follow(next.reference, *next.from));
        followed = std::move(found);
      }
      OXTEL_TRY_ASSIGN(Json content, take(followed));
      mergeMembers(content, *next.value, false, next.bundle, *next.from, next.source);
      const std::string source = pointerText(followed.segments);
      record(next.bundle, *followed.doc, source);
      if (auto completed = complete(
              {&content, followed.doc, next.slot, nullptr, next.value, next.bundle, source}, 0);
          !completed) {
        return completed;
      }
    }
    return {};
  }

  util::Status walk(Json& node, Slot slot, Document& doc, int depth) {
    if (depth > kMaxWalkDepth) {
      return util::Fail(TranslateMessage(
          "The document '{{.Document}}' cannot be bundled: its references nest too deeply",
          {{"Document", doc.display}}));
    }
    if (node.is_object()) {
      for (auto& member : node.items()) {
        if (member.key() == "$ref" && member.value().is_string()) continue;
        if (adopted_.contains(&member.value())) continue;
        path_.push_back({&member.key(), 0});
        auto walked = walk(member.value(), childSlot(slot, member.key(), swagger_), doc, depth + 1);
        path_.pop_back();
        if (!walked) return walked;
      }
      const auto ref = node.find("$ref");
      if (ref != node.end() && ref->is_string()) return reference(node, slot, doc, depth);
    } else if (node.is_array()) {
      const Slot elements = elementSlot(slot, swagger_);
      std::size_t index = 0;
      for (Json& element : node) {
        path_.push_back({nullptr, index++});
        auto walked = walk(element, elements, doc, depth + 1);
        path_.pop_back();
        if (!walked) return walked;
      }
    }
    return {};
  }

  // The place in the bundle of a value within one placed at a known
  // location, or std::nullopt.
  std::optional<std::string> knownLocation(const Followed& found) const {
    const DocumentNumber number = documents_.NumberOf(*found.doc);
    if (const auto known = locations_.find({number, found.pointer}); known != locations_.end()) {
      return known->second;
    }
    // A value inside one already placed is reached through it.
    for (std::size_t cut = found.pointer.rfind('/'); cut != std::string::npos && cut > 0;
         cut = found.pointer.rfind('/', cut - 1)) {
      if (const auto known = locations_.find({number, found.pointer.substr(0, cut)});
          known != locations_.end()) {
        return known->second + found.pointer.substr(cut);
      }
    }
    if (!found.pointer.empty()) {
      if (const auto known = locations_.find({number, ""}); known != locations_.end()) {
        return known->second + found.pointer;
      }
    }
    return std::nullopt;
  }

  // `node` is an object with a "$ref" text; its other members are walked.
  util::Status reference(Json& node, Slot slot, Document& doc, int depth) {
    const std::string reference = node["$ref"].get<std::string>();
    if (doc.root && (reference.empty() || reference.starts_with('#'))) return {};
    OXTEL_TRY_ASSIGN(auto found, follow(reference, doc));
    if (found.keep) return {};
    changed_ = true;
    if (found.doc == root_) {
      retarget(node, "#" + found.fragment);
      return {};
    }
    if (const auto known = knownLocation(found)) {
      retarget(node, *known);
      return {};
    }
    const ValueKey key = keyOf(found);

    // A value lands in a section where the version has one for what stands
    // at the reference. Where that is unknown, what the pointer names in its
    // document decides.
    const Section* section = nullptr;
    if (slot == Slot::Unknown) {
      Slot pointed = Slot::Document;
      for (const std::string& segment : found.segments) {
        pointed = childSlot(pointed, segment, swagger_);
      }
      section = sectionOf(pointed, swagger_, pathItems_);
    } else {
      section = sectionOf(slot, swagger_, pathItems_);
    }
    // A text is copied in place wherever it stands.
    OXTEL_TRY_ASSIGN(const Json* content, contentOf(found));
    if (content->is_string() && found.segments.empty()) section = nullptr;
    if (section != nullptr) {
      const std::string sectionName(swagger_ ? section->swagger : section->oas);
      const std::string name = names_.Give(sectionName, found.doc->display, found.segments);
      const std::string placedAt = location(sectionName, name);
      locations_[key] = placedAt;
      OXTEL_TRY_ASSIGN(Json value, take(found));
      placed_.push_back({writer_.Reserve(sectionName, name), std::move(value)});
      retarget(node, placedAt);
      std::string source = pointerText(found.segments);
      record(placedAt.substr(1), *found.doc, source);
      Pending next{&placed_.back().value, found.doc,        section->slot, &placed_.back(), nullptr,
                   placedAt.substr(1),    std::move(source)};
      // Walked now, while few calls are open, so that its tree goes soon;
      // deeper, it waits its turn, which comes once the walk is back at a
      // value walked from the top: few values wait at any time.
      if (base_ + depth < kMaxEagerDepth) {
        if (auto completed = complete(next, base_ + depth + 1); !completed) return completed;
      } else {
        pending_.push_back(std::move(next));
      }
      return base_ == 0 ? drain(depth + 1) : util::Status();
    }

    // Anything else is copied where it is referenced.
    if (!inlining_.insert(key).second) {
      return util::Fail(cannotBundle(
          reference, doc, reason("it leads back to itself and cannot be copied in place")));
    }
    if (auto counted = countCopy(*content, reference, doc); !counted) {
      inlining_.erase(key);
      return counted;
    }
    auto taken = take(found);
    if (!taken) {
      inlining_.erase(key);
      return util::Fail(taken.error());
    }
    Json copy = std::move(*taken);
    std::string bundle;
    if (origins_ != nullptr) {
      bundle = bundlePointer();
      const Origin holder = sourceOrigin();
      record(bundle, *found.doc, pointerText(found.segments));
      for (const auto& sibling : node.items()) {
        if (sibling.key() == "$ref") continue;
        const std::string step = "/" + escapedStep(sibling.key());
        origins_->Record(bundle + step, {holder.document, holder.pointer + step});
      }
    }
    contexts_.push_back({bundle, found.doc, pointerText(found.segments), path_.size()});
    auto walked = walk(copy, slot, *found.doc, depth + 1);
    contexts_.pop_back();
    inlining_.erase(key);
    if (!walked) return walked;
    // Written at once, with the members beside "$ref" (walked already)
    // taking precedence; the reference stays for pointers passing through.
    std::string text = writer_.WriteMerged(copy, node);
    if (auto room = writer_.Room(root_->display); !room) return room;
    if (&node == &root_->tree) {
      // A root that is only a reference: its content is the root the
      // sections are written into.
      members_.Forget(node);
      node = writer_.Reread(std::move(text));
      return {};
    }
    writer_.Replace(node, std::move(text));
    return {};
  }

  // `node` is written with `target` as its "$ref". The tree keeps the
  // reference as written: a pointer into the root that passes through it
  // still leads where it did.
  void retarget(const Json& node, std::string_view target) {
    if (&node == &root_->tree) {
      // The root is written around the sections, never as one text.
      root_->tree["$ref"] = std::string(target);
      return;
    }
    writer_.Replace(node, writer_.WriteRetargeted(node, target));
  }

  BundleLimits limits_;
  // The source, resolving for the threads that read ahead too.
  SharedSource shared_;
  MemberLookup members_;  // of the documents' objects, the root's included
  DocumentCache documents_;
  ReferenceResolver resolver_;
  Source& source_;
  BundleOrigins* origins_;  // null: none kept
  Document* root_ = nullptr;
  bool swagger_ = false;
  bool pathItems_ = false;  // the version has components/pathItems
  bool changed_ = false;
  // Where the values placed or copied in as sections stand in the bundle ("#/…").
  std::unordered_map<ValueKey, std::string, ValueKeyHash> locations_;
  ComponentNames names_;                                 // in the root's sections
  std::size_t copiedValues_ = 0;                         // values copied in place so far
  std::unordered_set<ValueKey, ValueKeyHash> inlining_;  // being copied in place
  int base_ = 0;                             // calls of walk open below the value being walked
  std::unordered_set<const Json*> adopted_;  // root components walked as their own documents
  // The document whose references each root section holds (another one when
  // its content was copied in place), and where the section came from there.
  std::map<std::string, std::pair<Document*, std::string>> sectionHolders_;
  std::deque<Placed> placed_;
  std::deque<Pending> pending_;  // values waiting to be walked
  std::vector<PathStep> path_;   // of the walk, from the value walked from the top
  std::vector<Context> contexts_;
  BundleWriter writer_;
};

}  // namespace

util::Result<Json> parseDocument(std::string_view text, json::AliasBudget& aliases) {
  auto parsed = json::ParseJson(text);
  if (parsed) return parsed;
  auto yaml = json::ParseYaml(text, aliases);
  if (yaml) return yaml;
  const std::string_view trimmed = util::TrimSpace(text);
  const bool looksJson = trimmed.starts_with('{') || trimmed.starts_with('[');
  return util::Fail(looksJson ? parsed.error() : yaml.error());
}

std::string sizeText(std::uintmax_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string aliasesTooLarge(const std::string& display, const json::AliasBudget& aliases) {
  return TranslateMessage(
      "The document '{{.Document}}' cannot be bundled: YAML aliases expand the documents read to "
      "more than {{.Size}}",
      {{"Document", display}, {"Size", sizeText(aliases.limit())}});
}

util::Result<std::optional<std::string>> bundleDocument(Document root, std::uintmax_t rootBytes,
                                                        Source& source, const BundleLimits& limits,
                                                        json::AliasBudget& aliases,
                                                        BundleOrigins* origins) {
  Bundler bundler(source, limits, aliases, origins);
  return bundler.Run(std::move(root), rootBytes);
}

}  // namespace oxtel::plugin::openapi
