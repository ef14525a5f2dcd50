/*
 * Turns JSON trees into compact text, putting finished texts in place of nodes recognised by their
 * address. Replace records such a text, and the writing methods pass values to one recursive
 * writer, which emits the recorded text and drops its entry, while Forget drops entries for nodes
 * left out of the output. Place gathers finished values by section, and WriteRoot merges them into
 * the root's own members. WriteRoot must come last and only once, since it empties the placed
 * texts and marks their sections as written.
 */
#include "plugin/openapi/bundle_writer.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace oxtel::plugin::openapi {

// Appends to one text. Names and values other than objects and lists go
// through nlohmann's serializer, so that they are spelled as Json::dump
// spells them; the serializer writes straight into the text.
class BundleWriter::Output {
 public:
  Output(BundleWriter& writer, std::string& text)
      : writer_(writer),
        text_(text),
        serializer_(nlohmann::detail::output_adapter<char>(text), ' ',
                    Json::error_handler_t::replace) {}

  // The lookup goes by the node's address, so a copy of a replaced value would be written as its
  // own content. The entry is erased once used, so a text is emitted at most once and cannot match
  // a later node at the same address.
  void Value(const Json& value) {
    if (!writer_.replaced_.empty()) {
      if (const auto replaced = writer_.replaced_.find(&value);
          replaced != writer_.replaced_.end()) {
        text_ += replaced->second;
        writer_.replaced_.erase(replaced);
        return;
      }
    }
    if (value.is_object()) {
      text_ += '{';
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        Name(name, first);
        Value(member);
      }
      text_ += '}';
    } else if (value.is_array()) {
      text_ += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) text_ += ',';
        first = false;
        Value(element);
      }
      text_ += ']';
    } else {
      serializer_.dump(value, false, false, 0);
    }
  }

  // A member's name and its colon, after a comma unless `first`.
  void Name(const std::string& name, bool& first) {
    if (!first) text_ += ',';
    first = false;
    // One text value, refilled for each name, to be written as one.
    name_.get_ref<std::string&>() = name;
    serializer_.dump(name_, false, false, 0);
    text_ += ':';
  }

  void Raw(std::string_view text) { text_ += text; }

 private:
  BundleWriter& writer_;
  std::string& text_;
  nlohmann::detail::serializer<Json> serializer_;
  // Has to hold a string from the start: Name asks for a std::string reference, which throws on
  // any other type.
  Json name_ = Json(std::string());
};

void BundleWriter::Replace(const Json& value, std::string text) {
  replaced_[&value] = std::move(text);
}

std::string BundleWriter::Write(const Json& value) {
  std::string text;
  Output out(*this, text);
  out.Value(value);
  // Kept until the bundle is written: no room to spare.
  text.shrink_to_fit();
  return text;
}

// For example, content {"a":1,"b":2} with reference {"$ref":"x","b":3,"c":4} gives
// {"a":1,"b":3,"c":4}.
std::string BundleWriter::WriteMerged(const Json& content, const Json& reference) {
  if (const auto replaced = replaced_.find(&content); replaced != replaced_.end()) {
    // The content was itself a reference, written already.
    std::string text = std::move(replaced->second);
    replaced_.erase(replaced);
    // With no member beside "$ref" there is nothing to merge, which spares parsing the text again.
    const bool alone = std::all_of(reference.items().begin(), reference.items().end(),
                                   [](const auto& member) { return member.key() == "$ref"; });
    if (alone) return text;
    // Read back, it takes the members beside the reference as any content.
    return WriteMerged(Json::parse(text), reference);
  }
  std::vector<std::string_view> overriding;
  for (const auto& [name, member] : reference.get_ref<const Json::object_t&>()) {
    if (name == "$ref") continue;
    // Content that is not an object leaves no room for the reference's members, so texts recorded
    // inside them would never be used.
    if (!content.is_object()) Forget(member);
    overriding.push_back(name);
  }
  if (!content.is_object()) return Write(content);
  // Sorted so that each content member is matched by binary search; `used` marks, by index in this
  // order, the names already written in the content's place.
  std::sort(overriding.begin(), overriding.end());
  std::vector<bool> used(overriding.size());
  std::string text;
  Output out(*this, text);
  out.Raw("{");
  bool first = true;
  for (const auto& [name, member] : content.get_ref<const Json::object_t&>()) {
    out.Name(name, first);
    const auto found = std::lower_bound(overriding.begin(), overriding.end(), name);
    if (found != overriding.end() && *found == name) {
      used[static_cast<std::size_t>(found - overriding.begin())] = true;
      // The content's own value is dropped here, along with any text recorded within it.
      Forget(member);
      out.Value(*reference.find(name));
    } else {
      out.Value(member);
    }
  }
  for (const auto& [name, member] : reference.get_ref<const Json::object_t&>()) {
    if (name == "$ref") continue;
    const auto found = std::lower_bound(overriding.begin(), overriding.end(), name);
    // No check for a miss is needed: every name but "$ref" was put in `overriding` above.
    if (used[static_cast<std::size_t>(found - overriding.begin())]) continue;
    out.Name(name, first);
    out.Value(member);
  }
  out.Raw("}");
  text.shrink_to_fit();
  return text;
}

std::string BundleWriter::WriteRetargeted(const Json& reference, std::string_view target) {
  std::string text;
  Output out(*this, text);
  out.Raw("{");
  bool first = true;
  for (const auto& [name, member] : reference.get_ref<const Json::object_t&>()) {
    out.Name(name, first);
    if (name == "$ref") {
      out.Value(Json(target));
    } else {
      out.Value(member);
    }
  }
  out.Raw("}");
  text.shrink_to_fit();
  return text;
}

// Stops at a replaced value without looking below it, just as writing does.
void BundleWriter::Forget(const Json& value) {
  if (replaced_.empty()) return;
  if (const auto replaced = replaced_.find(&value); replaced != replaced_.end()) {
    replaced_.erase(replaced);
    return;
  }
  if (value.is_structured()) {
    for (const Json& child : value) Forget(child);
  }
}

void BundleWriter::Place(std::string section, std::string name, std::string text) {
  Section* into = findSection(section);
  if (into == nullptr)
    into = &sections_.emplace_back(Section{.name = std::move(section), .members = {}});
  into->members.push_back({std::move(name), std::move(text)});
}

std::string BundleWriter::WriteRoot(const Json& root, bool swagger) {
  if (sections_.empty() || !root.is_object()) return Write(root);
  std::string text;
  // The placed values and the copies in place make up most of the bundle.
  std::size_t size = std::size_t{64} << 10;
  for (const Section& section : sections_) {
    for (const Member& member : section.members) size += member.name.size() + member.text.size();
  }
  // Texts still waiting to be written in place count too; the 64 KiB start leaves room for the
  // rest, and the text simply grows if the estimate is short.
  for (const auto& [value, replacement] : replaced_) size += replacement.size();
  text.reserve(size);
  Output out(*this, text);
  // Here the sections are members of the root itself, so the root is the container.
  if (swagger) {
    writeSections(out, &root);
    return text;
  }
  out.Raw("{");
  bool first = true;
  bool components = false;
  for (const auto& [name, member] : root.get_ref<const Json::object_t&>()) {
    out.Name(name, first);
    if (name == "components") {
      components = true;
      writeSections(out, member.is_object() ? &member : nullptr);
    } else {
      out.Value(member);
    }
  }
  if (!components) {
    out.Name("components", first);
    writeSections(out, nullptr);
  }
  out.Raw("}");
  return text;
}

BundleWriter::Section* BundleWriter::findSection(std::string_view name) {
  const auto found = std::find_if(sections_.begin(), sections_.end(),
                                  [&](const Section& section) { return section.name == name; });
  return found == sections_.end() ? nullptr : &*found;
}

// Members of `container` come first in their own order, each joined by the values placed under its
// name; sections it lacks follow. The `written` flag keeps the second loop from repeating those
// already done.
void BundleWriter::writeSections(Output& out, const Json* container) {
  out.Raw("{");
  bool first = true;
  if (container != nullptr) {
    for (const auto& [name, member] : container->get_ref<const Json::object_t&>()) {
      out.Name(name, first);
      if (Section* section = findSection(name); section != nullptr && !section->written) {
        // An existing member that is not an object gives way to one holding just the placed
        // values.
        writeSection(out, *section, member.is_object() ? &member : nullptr);
      } else {
        out.Value(member);
      }
    }
  }
  for (Section& section : sections_) {
    if (section.written) continue;
    out.Name(section.name, first);
    writeSection(out, section, nullptr);
  }
  out.Raw("}");
}

// Existing members precede the placed ones. Names are not compared here, so a placed name that is
// already taken would appear twice in the object.
void BundleWriter::writeSection(Output& out, Section& section, const Json* existing) {
  section.written = true;
  out.Raw("{");
  bool first = true;
  if (existing != nullptr) {
    for (const auto& [name, member] : existing->get_ref<const Json::object_t&>()) {
      out.Name(name, first);
      out.Value(member);
    }
  }
  for (Member& member : section.members) {
    out.Name(member.name, first);
    // The text is already JSON; passing it through Value would quote it as a string.
    out.Raw(member.text);
    // Each placed value leaves memory as it goes into the bundle.
    std::string().swap(member.text);
  }
  out.Raw("}");
}

}  // namespace oxtel::plugin::openapi
