#include "plugin/openapi/bundler.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/common/http/url.h"
#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundle_writer.h"
#include "plugin/openapi/component_names.h"
#include "plugin/openapi/component_slots.h"
#include "plugin/openapi/json_pointer.h"
#include "util/json_decode.h"
#include "util/json_member_index.h"
#include "util/packed_text.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::openapi {
namespace {

using i18n::TranslateMessage;

// Copies in place nest inside each other; beyond this the walk stops.
constexpr int kMaxWalkDepth = 4 * json::kMaxJsonDepth;
// A value placed in a section is walked at once while fewer calls of walk
// than this are open, else after the others.
constexpr int kMaxEagerDepth = json::kMaxJsonDepth / 2;
// The answers of the source kept at most, by base and address.
constexpr std::size_t kMaxOpened = 1024;

std::string reason(std::string_view text) { return TranslateMessage(text, {}); }

// The values in `value`, itself included.
std::size_t countValues(const Json& value) {
  std::size_t count = 1;
  if (value.is_structured()) {
    for (const Json& child : value) count += countValues(child);
  }
  return count;
}

class Bundler {
 public:
  Bundler(Source& source, const BundleLimits& limits, json::AliasBudget& aliases)
      : source_(source), limits_(limits), aliases_(aliases), writer_(limits.max_bytes) {}

  util::Result<std::optional<std::string>> Run(Document root, std::uintmax_t rootBytes) {
    bytes_ = rootBytes;
    swagger_ = root.tree.contains("swagger");
    if (const auto version = root.tree.find("openapi");
        !swagger_ && version != root.tree.end() && version->is_string()) {
      pathItems_ = hasPathItemSection(version->get_ref<const std::string&>());
    }
    auto owned = std::make_unique<Loaded>(std::move(root));
    root_ = owned.get();
    documents_.emplace(root_->id, std::move(owned));

    if (auto expanded = expandSections(); !expanded) return util::Fail(expanded.error());
    // Every name a section holds is taken, those copied in just now included.
    for (const Section& section : kSections) {
      const std::string_view name = swagger_ ? section.swagger : section.oas;
      if (name.empty()) continue;
      if (Json* members = existingSection(name); members != nullptr) {
        for (const auto& member : members->items()) names_.Take(std::string(name), member.key());
      }
    }
    if (auto adopted = adoptComponents(); !adopted) return util::Fail(adopted.error());
    if (auto drained = drain(0); !drained) return util::Fail(drained.error());
    if (auto walked = walk(root_->tree, Slot::Document, *root_, 0); !walked) {
      return util::Fail(walked.error());
    }
    if (auto drained = drain(0); !drained) return util::Fail(drained.error());
    if (!changed_) return std::optional<std::string>();
    // Nothing reads the other documents any more: what the bundle took of
    // them is written, and the rest goes before the root is.
    releaseDocuments();
    for (Placed& placed : placed_) {
      // Every name the section holds was taken before this one was given.
      writer_.Place(std::move(placed.section), std::move(placed.name), std::move(placed.text));
    }
    placed_.clear();
    return writer_.WriteRoot(root_->tree, swagger_, root_->display);
  }

 private:
  // A document read. Its tree may go into the bundle whole once: the text
  // it was parsed from is kept (packed: it is seldom needed) until then, and
  // parsed again should it be read after that.
  struct Loaded : Document {
    util::PackedText text{};  // empty for the root, a text and one parsed again
    bool moved = false;       // the tree went into the bundle
  };
  // A value placed in a section: its tree while it is walked, then its text.
  struct Placed {
    std::string section;
    std::string name;
    Json value;
    std::string text{};
  };
  // A value to be walked apart from the tree that led to it, its references
  // resolved against `doc`.
  struct Pending {
    Json* node;
    Document* doc;
    Slot slot;
    Placed* placed = nullptr;         // `node` is its value
    const Json* standsFor = nullptr;  // the root's reference whose content `node` is
  };
  // A reference taken apart and followed to its value: `doc`, `pointer` and
  // `segments` say where the value stands once references met along the
  // pointer are followed.
  struct Followed {
    bool keep = false;
    Document* doc = nullptr;
    std::string fragment;  // as written, or the pointer where it passed through references
    std::string pointer;   // decoded
    std::vector<std::string> segments;
    const Json* value = nullptr;
  };
  // A place in a document, reached through references.
  struct Reached {
    Document* doc;
    std::vector<std::string> segments;
    const Json* value;  // nullptr: the pointer matches nothing
  };

  // Walks `next`, with `base` calls of walk open already, and unless it is
  // part of the root writes it and lets its tree go. Copies in place within
  // it start afresh: it is a value of its own.
  util::Status complete(const Pending& next, int base) {
    std::set<std::string> inlining;
    std::swap(inlining, inlining_);
    const int outer = base_;
    base_ = base;
    auto walked = walk(*next.node, next.slot, *next.doc, 0);
    base_ = outer;
    std::swap(inlining, inlining_);
    if (!walked) return walked;
    if (next.placed != nullptr) {
      next.placed->text = writer_.Write(next.placed->value);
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
      const Pending next = pending_.front();
      pending_.pop_front();
      if (auto completed = complete(next, base); !completed) return completed;
    }
    return {};
  }

  void releaseDocuments() {
    std::erase_if(documents_, [&](const auto& entry) { return entry.second.get() != root_; });
    members_ = MemberLookup();
    opened_.clear();
    bases_.clear();
    locations_.clear();
    names_ = ComponentNames();
    inlining_.clear();
    adopted_.clear();
    sectionHolders_.clear();
  }

  std::string fail(std::string_view reference, const Document& holder, const std::string& why) {
    return TranslateMessage(
        "The reference '{{.Reference}}' in '{{.Document}}' cannot be bundled: {{.Reason}}",
        {{"Reference", std::string(reference)}, {"Document", holder.display}, {"Reason", why}});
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

  util::Result<Document*> load(Target& target) {
    // A file read both as a text and as a document is two documents.
    const std::string id = target.text ? "text:" + target.id : target.id;
    if (const auto found = documents_.find(id); found != documents_.end()) {
      return found->second.get();
    }
    if (documents_.size() >= limits_.max_documents) {
      return util::Fail(TranslateMessage("more than {{.Count}} documents would be read",
                                         {{"Count", std::to_string(limits_.max_documents)}}));
    }
    const std::uintmax_t budget = limits_.max_bytes > bytes_ ? limits_.max_bytes - bytes_ : 0;
    auto text = source_.Read(target, budget);
    if (!text) return util::Fail(text.error());
    if (text->size() > budget) {
      return util::Fail(TranslateMessage("the documents would exceed {{.Size}} in all",
                                         {{"Size", sizeText(limits_.max_bytes)}}));
    }
    bytes_ += text->size();
    auto loaded = std::make_unique<Loaded>(
        Document{.id = id, .display = target.display, .base = target.base});
    if (target.text) {
      if (!util::IsValidUtf8(*text)) return util::Fail(reason("it is not UTF-8 text"));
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
    Document* document = loaded.get();
    documents_.emplace(document->id, std::move(loaded));
    return document;
  }

  // The value `found` leads to, for reading: a document whose tree went
  // into the bundle is parsed again from its text first.
  const Json& contentOf(const Followed& found) {
    if (found.value == &found.doc->tree) restore(*found.doc);
    return *found.value;
  }

  // Parses `doc` again when its tree went into the bundle: it is read once
  // more. Its first parse passed with what the shared budget had left, so
  // a budget of its own suffices.
  void restore(Document& doc) {
    Loaded& loaded = static_cast<Loaded&>(doc);
    if (!loaded.moved) return;
    loaded.moved = false;
    json::AliasBudget aliases(limits_.max_alias_bytes);
    auto tree = parseDocument(loaded.text.Unpack(), aliases);
    doc.tree = tree ? std::move(*tree) : Json();
    // Copied from now on: the text is not needed again.
    loaded.text = util::PackedText();
  }

  // `value`, an object holding "$ref", becomes `content`; when `content` is
  // an object, the members beside "$ref" go into it and take precedence.
  void replaceReference(Json& value, Json content) {
    if (content.is_object()) {
      json::MemberIndex contentMembers;
      for (auto& sibling : value.items()) {
        if (sibling.key() != "$ref") {
          contentMembers.Member(content, sibling.key()) = std::move(sibling.value());
        }
      }
    }
    members_.Forget(value);
    value = std::move(content);
  }

  // The value `found` leads to, to be placed in the bundle: a whole parsed
  // document is moved there rather than copied, and parsed again should it
  // be read once more (which, happening, makes later uses copy it).
  Json take(const Followed& found) {
    Loaded& doc = static_cast<Loaded&>(*found.doc);
    if (found.value == &doc.tree && found.segments.empty() && !doc.text.empty() && !doc.moved) {
      // Its members were looked up where they stood: the index goes with
      // the values it points at.
      members_.Forget(doc.tree);
      doc.moved = true;
      return std::move(doc.tree);
    }
    return contentOf(found);
  }

  // The document `address` in `holder` leads to, read, or nullptr for one
  // elsewhere whose reference stays as written. The answers of the source
  // are kept by base and address: a file's path is resolved through the
  // file system, which thousands of references to one file would otherwise
  // ask each time. At most kMaxOpened are kept, all forgotten when that many
  // are: most addresses of a large tree are met once or twice, and a
  // document is read once however often it is asked for. Errors are
  // finished messages naming `reference`.
  util::Result<Document*> open(std::string_view reference, Document& holder,
                               std::string_view address) {
    if (const auto known = opened_.find(openedKey(holder, address)); known != opened_.end()) {
      return known->second;
    }
    auto target = source_.Resolve(holder, address);
    if (!target) return util::Fail(fail(reference, holder, target.error().message));
    return open(reference, holder, address, *target);
  }

  // As above, once the source has said where `address` leads.
  util::Result<Document*> open(std::string_view reference, Document& holder,
                               std::string_view address, Target& target) {
    Document* doc = nullptr;
    if (!target.keep) {
      auto loaded = load(target);
      // Spent aliases end the bundle with a message of their own.
      if (!loaded && aliases_.spent()) return util::Fail(loaded.error());
      if (!loaded) return util::Fail(fail(reference, holder, loaded.error().message));
      doc = *loaded;
    }
    if (opened_.size() >= kMaxOpened) {
      opened_.clear();
      bases_.clear();
    }
    opened_.emplace(openedKey(holder, address), doc);
    return doc;
  }

  std::pair<const std::string*, std::string> openedKey(const Document& holder,
                                                       std::string_view address) {
    return {&*bases_.insert(holder.base).first, std::string(address)};
  }

  // `reference`, held by `holder`, followed to its document and value.
  util::Result<Followed> follow(std::string_view reference, Document& holder) {
    std::set<std::string> passing;
    return follow(reference, holder, passing);
  }

  // `passing` holds the places ("id#pointer") of the references being
  // followed partway along pointers, to end a circle of them.
  util::Result<Followed> follow(std::string_view reference, Document& holder,
                                std::set<std::string>& passing) {
    Followed followed;
    const std::size_t hash = reference.find('#');
    const std::string_view address = reference.substr(0, hash);
    if (hash != std::string_view::npos) followed.fragment = reference.substr(hash + 1);
    followed.doc = &holder;
    if (!address.empty()) {
      auto opened = open(reference, holder, address);
      if (!opened) return util::Fail(std::move(opened.error()));
      if (*opened == nullptr) {
        followed.keep = true;
        return followed;
      }
      followed.doc = *opened;
    }
    followed.pointer = host::http::PercentDecode(followed.fragment);
    const auto matchesNothing = [&] {
      return fail(reference, holder,
                  TranslateMessage("the pointer '{{.Pointer}}' matches nothing",
                                   {{"Pointer", followed.pointer}}));
    };
    auto segments = pointerSegments(followed.pointer);
    if (!segments) return util::Fail(matchesNothing());
    auto reached = reach(*followed.doc, *segments, passing);
    if (!reached) {
      if (reached.error().message.empty()) {
        return util::Fail(
            fail(reference, holder,
                 reason("its pointer passes through references that lead back to each other")));
      }
      return util::Fail(std::move(reached.error()));
    }
    if (reached->value == nullptr) return util::Fail(matchesNothing());
    if (reached->doc != followed.doc || reached->segments != *segments) {
      followed.doc = reached->doc;
      followed.pointer = pointerText(reached->segments);
      followed.fragment = fragmentText(followed.pointer);
    }
    followed.segments = std::move(reached->segments);
    followed.value = reached->value;
    return followed;
  }

  // What `segments` lead to from the top of `doc`, evaluated over the
  // resolved tree: an object met partway that is a reference and lacks the
  // next member stands for what the reference leads to. Fails with an empty
  // text when those references run in a circle, or with the finished message
  // of one of them that cannot be followed.
  util::Result<Reached> reach(Document& doc, const std::vector<std::string>& segments,
                              std::set<std::string>& passing) {
    Reached at{.doc = &doc, .segments = {}, .value = &doc.tree};
    at.segments.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size();) {
      if (at.value == &at.doc->tree) restore(*at.doc);
      if (at.value->is_object() && members_.Find(*at.value, segments[i]) == nullptr) {
        const Json* ref = members_.Find(*at.value, "$ref");
        if (ref != nullptr && ref->is_string()) {
          if (!passing.insert(at.doc->id + "#" + pointerText(at.segments)).second) {
            return util::Fail(std::string());
          }
          // Each reference followed here nests a call: a bound keeps the stack.
          if (passing.size() > static_cast<std::size_t>(kMaxWalkDepth)) {
            return util::Fail(TranslateMessage(
                "The document '{{.Document}}' cannot be bundled: its references nest too deeply",
                {{"Document", at.doc->display}}));
          }
          auto next = follow(ref->get_ref<const std::string&>(), *at.doc, passing);
          if (!next) return util::Fail(std::move(next.error()));
          if (next->keep) {
            return util::Fail(
                fail(ref->get_ref<const std::string&>(), *at.doc,
                     reason("a pointer leads through it to a document elsewhere, which is not "
                            "bundled")));
          }
          at = Reached{
              .doc = next->doc, .segments = std::move(next->segments), .value = next->value};
          continue;
        }
      }
      at.value = followSegment(*at.value, segments[i], members_);
      if (at.value == nullptr) return at;
      at.segments.push_back(segments[i]);
      ++i;
    }
    return at;
  }

  // `pointer` as a URI fragment that reads back as it: "%" is encoded, the
  // rest is kept as written like the pointers of the bundle's other references.
  static std::string fragmentText(std::string_view pointer) {
    std::string text;
    for (const char c : pointer) {
      if (c == '%') {
        text += "%25";
      } else {
        text += c;
      }
    }
    return text;
  }

  // Takes in place the content `value` (held by `holder`) refers to while
  // it is a reference to another document; its other members override
  // those of the content. Returns the document whose references the content
  // holds. `where` is its location in the bundle, through which other
  // references into the same content are made.
  util::Result<Document*> copyInPlace(Json& value, Document* holder, const std::string& where) {
    std::set<std::string> copied;
    for (;;) {
      if (!value.is_object()) return holder;
      const auto ref = value.find("$ref");
      if (ref == value.end() || !ref->is_string()) return holder;
      const std::string reference = ref->get<std::string>();
      if (reference.empty() || (holder == root_ && reference.starts_with('#'))) return holder;
      auto followed = follow(reference, *holder);
      if (!followed) return util::Fail(followed.error());
      if (followed->keep || followed->doc == root_) return holder;
      const std::string key = followed->doc->id + "#" + followed->pointer;
      if (!copied.insert(key).second) {
        return util::Fail(fail(reference, *holder,
                               reason("it leads back to itself and cannot be copied in place")));
      }
      copiedValues_ += countValues(contentOf(*followed));
      if (copiedValues_ > limits_.max_copied_values) {
        return util::Fail(
            fail(reference, *holder,
                 TranslateMessage("copies in place would exceed {{.Count}} values",
                                  {{"Count", std::to_string(limits_.max_copied_values)}})));
      }
      changed_ = true;
      locations_.emplace(key, where);
      replaceReference(value, contentOf(*followed));
      holder = followed->doc;
    }
  }

  // A root "components" (a swagger 2 document's sections are at the top)
  // and the root's sections that are references to other documents take
  // their content in place before anything is placed, so that the names they
  // hold are taken. Each is walked as a document of its own.
  util::Status expandSections() {
    Json* container = &root_->tree;
    Document* holder = root_;
    if (!swagger_) {
      const auto components = container->find("components");
      if (components == container->end()) return {};
      auto expanded = copyInPlace(*components, root_, "#/components");
      if (!expanded) return util::Fail(expanded.error());
      holder = *expanded;
      if (holder != root_) {
        adopted_.insert(&*components);
        pending_.push_back({&*components, holder, Slot::Components});
      }
      if (!components->is_object()) return {};
      container = &*components;
    }
    for (const Section& section : kSections) {
      const std::string name(swagger_ ? section.swagger : section.oas);
      if (name.empty()) continue;
      const auto members = container->find(name);
      if (members == container->end()) continue;
      auto expanded = copyInPlace(*members, holder, sectionLocation(name));
      if (!expanded) return util::Fail(expanded.error());
      sectionHolders_[name] = *expanded;
      if (*expanded != holder) {
        adopted_.insert(&*members);
        const Slot parent = swagger_ ? Slot::Document : Slot::Components;
        pending_.push_back({&*members, *expanded, childSlot(parent, name, swagger_)});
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
    };
    std::vector<Adopting> adopting;
    for (const Section& section : kSections) {
      const std::string name(swagger_ ? section.swagger : section.oas);
      if (name.empty()) continue;
      Json* members = existingSection(name);
      if (members == nullptr) continue;
      const auto holder = sectionHolders_.find(name);
      Document& from = holder == sectionHolders_.end() ? *root_ : *holder->second;
      for (auto& member : members->items()) {
        Json& value = member.value();
        if (!value.is_object()) continue;
        const auto ref = value.find("$ref");
        if (ref == value.end() || !ref->is_string()) continue;
        std::string reference = ref->get<std::string>();
        if (reference.empty() || reference.starts_with('#')) continue;
        std::string key;
        std::optional<Target> file;
        if (reference.find('#') == std::string::npos) {
          auto target = source_.Resolve(from, reference);
          if (!target) return util::Fail(fail(reference, from, target.error().message));
          if (target->keep || (!target->text && target->id == root_->id)) continue;
          key = (target->text ? "text:" : "") + target->id + "#";
          file = std::move(*target);
        } else {
          auto followed = follow(reference, from);
          if (!followed) return util::Fail(followed.error());
          if (followed->keep || followed->doc == root_) continue;
          key = followed->doc->id + "#" + followed->pointer;
        }
        changed_ = true;
        // Another member took it first: this one is a reference to that
        // one, made when its section is walked.
        if (locations_.contains(key)) continue;
        locations_[key] = location(name, member.key());
        adopted_.insert(&value);
        adopting.push_back({&value, &from, section.slot, std::move(reference), std::move(file)});
      }
    }
    // The root keeps each reference, through which pointers may pass; the
    // content is walked apart and written in its place.
    for (Adopting& next : adopting) {
      Followed followed;
      if (next.file) {
        auto opened = open(next.reference, *next.from, next.reference, *next.file);
        if (!opened) return util::Fail(std::move(opened.error()));
        followed.doc = *opened;
        followed.value = &followed.doc->tree;
      } else {
        auto found = follow(next.reference, *next.from);
        if (!found) return util::Fail(std::move(found.error()));
        followed = std::move(*found);
      }
      Json content = take(followed);
      if (content.is_object()) {
        json::MemberIndex contentMembers;
        for (const auto& sibling : next.value->items()) {
          if (sibling.key() != "$ref") {
            contentMembers.Member(content, sibling.key()) = sibling.value();
          }
        }
      }
      if (auto completed = complete({&content, followed.doc, next.slot, nullptr, next.value}, 0);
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
        if (auto walked =
                walk(member.value(), childSlot(slot, member.key(), swagger_), doc, depth + 1);
            !walked) {
          return walked;
        }
      }
      const auto ref = node.find("$ref");
      if (ref != node.end() && ref->is_string()) return reference(node, slot, doc, depth);
    } else if (node.is_array()) {
      const Slot elements = elementSlot(slot, swagger_);
      for (Json& element : node) {
        if (auto walked = walk(element, elements, doc, depth + 1); !walked) return walked;
      }
    }
    return {};
  }

  // `node` is an object with a "$ref" text; its other members are walked.
  util::Status reference(Json& node, Slot slot, Document& doc, int depth) {
    const std::string reference = node["$ref"].get<std::string>();
    if (doc.root && (reference.empty() || reference.starts_with('#'))) return {};
    auto found = follow(reference, doc);
    if (!found) return util::Fail(found.error());
    if (found->keep) return {};
    changed_ = true;
    if (found->doc == root_) {
      retarget(node, "#" + found->fragment);
      return {};
    }
    const std::string key = found->doc->id + "#" + found->pointer;
    if (const auto known = locations_.find(key); known != locations_.end()) {
      retarget(node, known->second);
      return {};
    }
    // A value inside one already placed is reached through it.
    for (std::size_t cut = found->pointer.rfind('/'); cut != std::string::npos && cut > 0;
         cut = found->pointer.rfind('/', cut - 1)) {
      if (const auto known = locations_.find(found->doc->id + "#" + found->pointer.substr(0, cut));
          known != locations_.end()) {
        retarget(node, known->second + found->pointer.substr(cut));
        return {};
      }
    }
    if (!found->pointer.empty()) {
      if (const auto known = locations_.find(found->doc->id + "#"); known != locations_.end()) {
        retarget(node, known->second + found->pointer);
        return {};
      }
    }

    // A value lands in a section where the version has one for what stands
    // at the reference. Where that is unknown, what the pointer names in its
    // document decides.
    const Section* section = nullptr;
    if (slot == Slot::Unknown) {
      Slot pointed = Slot::Document;
      for (const std::string& segment : found->segments) {
        pointed = childSlot(pointed, segment, swagger_);
      }
      section = sectionOf(pointed, swagger_, pathItems_);
    } else {
      section = sectionOf(slot, swagger_, pathItems_);
    }
    // A text is copied in place wherever it stands.
    if (contentOf(*found).is_string() && found->segments.empty()) section = nullptr;
    if (section != nullptr) {
      const std::string sectionName(swagger_ ? section->swagger : section->oas);
      const std::string name = names_.Give(sectionName, found->doc->display, found->segments);
      const std::string placedAt = location(sectionName, name);
      locations_[key] = placedAt;
      placed_.push_back({sectionName, name, take(*found)});
      retarget(node, placedAt);
      const Pending next{&placed_.back().value, found->doc, section->slot, &placed_.back()};
      // Walked now, while few calls are open, so that its tree goes soon;
      // deeper, it waits its turn, which comes once the walk is back at a
      // value walked from the top: few values wait at any time.
      if (base_ + depth < kMaxEagerDepth) {
        if (auto completed = complete(next, base_ + depth + 1); !completed) return completed;
      } else {
        pending_.push_back(next);
      }
      return base_ == 0 ? drain(depth + 1) : util::Status();
    }

    // Anything else is copied where it is referenced.
    if (!inlining_.insert(key).second) {
      return util::Fail(
          fail(reference, doc, reason("it leads back to itself and cannot be copied in place")));
    }
    copiedValues_ += countValues(contentOf(*found));
    if (copiedValues_ > limits_.max_copied_values) {
      inlining_.erase(key);
      return util::Fail(
          fail(reference, doc,
               TranslateMessage("copies in place would exceed {{.Count}} values",
                                {{"Count", std::to_string(limits_.max_copied_values)}})));
    }
    Json copy = take(*found);
    auto walked = walk(copy, slot, *found->doc, depth + 1);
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

  Source& source_;
  BundleLimits limits_;
  json::AliasBudget& aliases_;  // shared with the root's parse
  MemberLookup members_;        // of the documents' objects, the root's included
  Document* root_ = nullptr;
  bool swagger_ = false;
  bool pathItems_ = false;  // the version has components/pathItems
  bool changed_ = false;
  std::uintmax_t bytes_ = 0;
  // Every document read, the root included, by id.
  std::unordered_map<std::string_view, std::unique_ptr<Loaded>> documents_;
  std::set<std::string> bases_;  // those of the documents holding references
  // What references lead to, by base and address (nullptr: kept as written).
  std::map<std::pair<const std::string*, std::string>, Document*> opened_;
  std::map<std::string, std::string> locations_;  // "id#pointer" to its "#/…" in the bundle
  ComponentNames names_;                          // in the root's sections
  std::size_t copiedValues_ = 0;                  // values copied in place so far
  std::set<std::string> inlining_;                // "id#pointer" being copied in place
  int base_ = 0;                                  // calls of walk open below the value being walked
  std::set<const Json*> adopted_;                 // root components walked as their own documents
  // The document whose references each root section holds: another one when
  // its content was copied in place.
  std::map<std::string, Document*> sectionHolders_;
  std::deque<Placed> placed_;
  std::deque<Pending> pending_;  // values waiting to be walked
  BundleWriter writer_;
  util::TextPacker packer_;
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
                                                        json::AliasBudget& aliases) {
  Bundler bundler(source, limits, aliases);
  return bundler.Run(std::move(root), rootBytes);
}

}  // namespace oxtel::plugin::openapi
