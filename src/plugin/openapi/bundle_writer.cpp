/*
 * Turns JSON trees into compact text piece by piece and joins the pieces into one bundle of
 * bounded size. Output walks a tree and hands its bytes to Sink, which counts new bytes and passes
 * on text counted earlier. Finished text waits in replaced_, keyed by the address of the value it
 * stands for, or in blocks_, reached through a place number. Writing the tree or the root around
 * it takes it out again. Once the bound would be passed, full_ stays set and finish empties these
 * stores. Places are reserved and filled before WriteRoot, which writes each section once.
 */
#include "plugin/openapi/bundle_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundler.h"

namespace oxtel::plugin::openapi {

namespace {

// What the writer hands out once full.
constexpr std::string_view kNull = "null";
// The size of a block of placed texts: large enough that each is a mapping
// of its own, which goes back to the system once let go.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

}  // namespace

// Where the bytes of one text go: those written just now count in the
// bundle, those of texts written before were counted then. Once the writer
// is full nothing is kept.
class BundleWriter::Sink {
 public:
  Sink(BundleWriter& writer, std::string& text) : writer_(writer), text_(text) {}

  // Bytes written just now.
  void Append(std::string_view bytes) {
    if (writer_.full_) return;
    // Comparing with the room left cannot wrap, since written_ stays at or below max_bytes_, while
    // adding the sizes first could overflow. With a bound of 10 and 8 bytes written, 2 more fit
    // and 3 set full_.
    if (bytes.size() > writer_.max_bytes_ - writer_.written_) {
      writer_.full_ = true;
      return;
    }
    writer_.written_ += bytes.size();
    text_ += bytes;
  }

  // A text written before.
  void Insert(std::string_view text) {
    // Counting here would charge a nested copy again at each level that takes it in.
    if (!writer_.full_) text_ += text;
  }

 private:
  BundleWriter& writer_;
  std::string& text_;
};

namespace {

// Whether `text` is written as it is between quotes: printable ASCII
// without quote or backslash.
bool plainText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x7f passes as plain, since JSON asks for escapes only below 0x20.
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// `text` (ASCII) as a JSON string the way Json::dump writes it: the short
// escapes, other control characters as \u00XX in lower-case hex.
void quoteAscii(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Text without bytes from 0x80 up cannot hold invalid UTF-8, so it can be escaped byte by byte.
bool asciiOnly(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Appends to one text, spelling names and values as Json::dump spells them
// (compact, invalid UTF-8 replaced): printable ASCII texts and integers are
// written here, the rest (other texts, floating-point numbers) through
// Json::dump of the one value.
class BundleWriter::Output {
 public:
  Output(BundleWriter& writer, std::string& text) : writer_(writer), sink_(writer, text) {}

  void Value(const Json& value) {
    if (writer_.full_) return;
    if (!writer_.replaced_.empty()) {
      // The lookup goes by address, so an equal value elsewhere is unaffected, and a value that
      // was moved or copied would miss its text.
      if (const auto replaced = writer_.replaced_.find(&value);
          replaced != writer_.replaced_.end()) {
        sink_.Insert(replaced->second);
        // Each text is used once. Left behind, the entry could match another value that later gets
        // the same address.
        writer_.replaced_.erase(replaced);
        return;
      }
    }
    switch (value.type()) {
      case Json::value_t::object: {
        sink_.Append("{");
        bool first = true;
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
          Name(name, first);
          Value(member);
        }
        sink_.Append("}");
        return;
      }
      case Json::value_t::array: {
        sink_.Append("[");
        bool first = true;
        for (const Json& element : value) {
          if (!first) sink_.Append(",");
          first = false;
          Value(element);
        }
        sink_.Append("]");
        return;
      }
      case Json::value_t::string:
        Text(value.get_ref<const std::string&>());
        return;
      case Json::value_t::boolean:
        sink_.Append(value.get<bool>() ? "true" : "false");
        return;
      case Json::value_t::null:
        sink_.Append("null");
        return;
      case Json::value_t::number_integer:
        Number(value.get<std::int64_t>());
        return;
      // Kept apart from the signed case, because a number above 9223372036854775807 does not fit
      // std::int64_t.
      case Json::value_t::number_unsigned:
        Number(value.get<std::uint64_t>());
        return;
      default:
        sink_.Append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }

  // A member's name and its colon, after a comma unless `first`.
  void Name(const std::string& name, bool& first) {
    // The flag belongs to the caller, so one object can be written by several loops, as in
    // WriteMerged, and still get its commas right.
    if (!first) sink_.Append(",");
    first = false;
    Text(name);
    sink_.Append(":");
  }

  // Bytes written just now.
  void Raw(std::string_view text) { sink_.Append(text); }

  // A text written before (a placed value's).
  void Insert(std::string_view text) { sink_.Insert(text); }

 private:
  void Text(std::string_view text) {
    if (plainText(text)) {
      sink_.Append("\"");
      sink_.Append(text);
      sink_.Append("\"");
      return;
    }
    // The escaped form is built whole before it is appended, so the bound counts what is really
    // written: a line feed counts as two bytes.
    scratch_.clear();
    if (asciiOnly(text)) {
      quoteAscii(text, scratch_);
    } else {
      // The replace handler matters: with the default one, dump throws on invalid UTF-8.
      scratch_ = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    sink_.Append(scratch_);
  }

  template <typename Integer>
  void Number(Integer number) {
    // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters, so
    // to_chars cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    sink_.Append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  BundleWriter& writer_;
  Sink sink_;
  std::string scratch_;
};

util::Status BundleWriter::Room(const std::string& display) const {
  // The writing methods do not report that the bound was passed; they return "null" or do nothing.
  // Callers have to ask here after writing.
  if (!full_) return {};
  return util::Fail(i18n::TranslateMessage(
      "The document '{{.Document}}' cannot be bundled: the bundle would exceed {{.Size}}",
      {{"Document", display}, {"Size", sizeText(max_bytes_)}}));
}

void BundleWriter::Replace(const Json& value, std::string text) {
  if (full_) return;
  const auto [at, added] = replaced_.try_emplace(&value);
  // The earlier text will not reach the bundle, so its bytes leave the count. The new text was
  // counted when it was written: with 100 bytes counted, 40 of them the old text, 60 remain.
  if (!added) drop(at->second);
  at->second = std::move(text);
}

// Uses up the texts that replace values within the tree, so writing the same tree again would give
// the values themselves.
std::string BundleWriter::Write(const Json& value) {
  std::string text;
  Output out(*this, text);
  out.Value(value);
  // Kept until the bundle is written: no room to spare.
  text.shrink_to_fit();
  return finish(std::move(text));
}

std::string BundleWriter::WriteMerged(const Json& content, const Json& reference) {
  if (const auto replaced = replaced_.find(&content); replaced != replaced_.end()) {
    // The content was itself a reference, written already.
    std::string text = std::move(replaced->second);
    replaced_.erase(replaced);
    const bool alone = std::all_of(reference.items().begin(), reference.items().end(),
                                   [](const auto& member) { return member.key() == "$ref"; });
    // Returned as it is, its bytes stay counted once. Otherwise Reread takes them off the count
    // and the merged text is counted afresh.
    if (alone) return text;
    // Read back, it takes the members beside the reference as any content.
    return WriteMerged(Reread(std::move(text)), reference);
  }
  std::vector<std::string_view> overriding;
  for (const auto& [name, member] : reference.get_ref<const Json::object_t&>()) {
    // Left out of the list, so a "$ref" that the content itself carries is written unchanged.
    if (name == "$ref") continue;
    // These members will not be written, and texts kept for values in them would otherwise stay
    // counted.
    if (!content.is_object()) Forget(member);
    overriding.push_back(name);
  }
  if (!content.is_object()) return Write(content);
  // Sorting comes before used is filled, because its indexes follow this order. Content
  // {"a":1,"b":2} with a reference adding "b":3 and "c":4 gives the list b, c. The first loop
  // writes a, then b as 3 and marks index 0; the second skips b and adds c, giving
  // {"a":1,"b":3,"c":4}.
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
      Forget(member);
      out.Value(*reference.find(name));
    } else {
      out.Value(member);
    }
  }
  for (const auto& [name, member] : reference.get_ref<const Json::object_t&>()) {
    if (name == "$ref") continue;
    // Needs no check for a match: every name but "$ref" was put in the list above.
    const auto found = std::lower_bound(overriding.begin(), overriding.end(), name);
    if (used[static_cast<std::size_t>(found - overriding.begin())]) continue;
    out.Name(name, first);
    out.Value(member);
  }
  out.Raw("}");
  text.shrink_to_fit();
  return finish(std::move(text));
}

std::string BundleWriter::WriteRetargeted(const Json& reference, std::string_view target) {
  std::string text;
  Output out(*this, text);
  out.Raw("{");
  bool first = true;
  for (const auto& [name, member] : reference.get_ref<const Json::object_t&>()) {
    // The name is written before the test, so "$ref" keeps its position among the members. A
    // reference without one gets none.
    out.Name(name, first);
    if (name == "$ref") {
      out.Value(Json(target));
    } else {
      out.Value(member);
    }
  }
  out.Raw("}");
  text.shrink_to_fit();
  return finish(std::move(text));
}

void BundleWriter::Forget(const Json& value) {
  // Also ends the recursion early, as soon as the last text is gone.
  if (replaced_.empty()) return;
  if (const auto replaced = replaced_.find(&value); replaced != replaced_.end()) {
    drop(replaced->second);
    replaced_.erase(replaced);
    // No need to look further down: texts for values inside this one were taken into its text when
    // that was written.
    return;
  }
  if (value.is_structured()) {
    for (const Json& child : value) Forget(child);
  }
}

Json BundleWriter::Reread(std::string text) {
  // The value will be counted again when it is written anew. Once the writer is full the text is
  // "null", which still parses.
  drop(text);
  return Json::parse(text);
}

std::size_t BundleWriter::Reserve(std::string section, std::string name) {
  const std::size_t place = places_.size();
  // The number then names no entry, but Fill and Place test full_ before they look it up.
  if (full_) return place;
  Section* into = findSection(section);
  if (into == nullptr)
    into = &sections_.emplace_back(Section{.name = std::move(section), .members = {}});
  into->members.push_back({.name = std::move(name)});
  // Indexes are stored rather than pointers, because both vectors may move their elements as more
  // places are reserved.
  places_.push_back({static_cast<std::size_t>(into - sections_.data()), into->members.size() - 1});
  return place;
}

void BundleWriter::Fill(std::size_t place, const Json& value) {
  std::string text;
  Output out(*this, text);
  out.Value(value);
  if (!full_) fill(place, text);
  // Called only for its effect: if writing the value filled the writer, the held texts are dropped
  // here.
  finish(std::string());
}

// The text is not counted here, as its bytes were counted when this writer wrote it.
void BundleWriter::Place(std::string section, std::string name, std::string text) {
  const std::size_t place = Reserve(std::move(section), std::move(name));
  if (!full_) fill(place, text);
}

void BundleWriter::fill(std::size_t place, std::string_view text) {
  Member& member = sections_[places_[place].section].members[places_[place].member];
  // Only the last block is tried. With a capacity of 1048576 and 1000000 bytes used, 48576 remain,
  // so a text of 50000 opens a new block. A text larger than kBlockBytes gets a block reserved at
  // its own size.
  if (blocks_.empty() ||
      blocks_.back().text.capacity() - blocks_.back().text.size() < text.size()) {
    blocks_.emplace_back().text.reserve(std::max(kBlockBytes, text.size()));
  }
  Block& block = blocks_.back();
  member.block = blocks_.size() - 1;
  // Taken before the text is appended, while the block's size is still where the text will start.
  member.offset = block.text.size();
  member.size = text.size();
  member.filled = true;
  block.text += text;
  // Filling a place twice would raise this twice, though writeSection lowers it once per member,
  // and the block would never be let go.
  ++block.unwritten;
}

util::Result<std::string> BundleWriter::WriteRoot(const Json& root, bool swagger,
                                                  const std::string& display) {
  // The "null" that finish returns for a full writer does not reach the caller, since Room fails
  // next.
  std::string text = full_ ? std::string() : finish(writeRoot(root, swagger));
  OXTEL_TRY(Room(display));
  return text;
}

std::string BundleWriter::writeRoot(const Json& root, bool swagger) {
  if (sections_.empty() || !root.is_object()) return Write(root);
  std::string text;
  // The placed values and the copies in place make up most of the bundle.
  std::size_t size = std::size_t{64} << 10;
  // An estimate that keeps the large string from being copied as it grows. The starting 64 KiB
  // stands for the root's own text and the punctuation; a larger root only makes the string grow.
  for (const Section& section : sections_) {
    for (const Member& member : section.members) size += member.name.size() + member.size;
  }
  for (const auto& [value, replacement] : replaced_) size += replacement.size();
  text.reserve(size);
  Output out(*this, text);
  if (swagger) {
    // Here the root itself is the container, so its other members are written by writeSections
    // too.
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

// The pointer is good only until sections_ grows or is cleared.
BundleWriter::Section* BundleWriter::findSection(std::string_view name) {
  const auto found = std::find_if(sections_.begin(), sections_.end(),
                                  [&](const Section& section) { return section.name == name; });
  return found == sections_.end() ? nullptr : &*found;
}

void BundleWriter::writeSections(Output& out, const Json* container) {
  out.Raw("{");
  bool first = true;
  if (container != nullptr) {
    for (const auto& [name, member] : container->get_ref<const Json::object_t&>()) {
      out.Name(name, first);
      // Sections the container already has are completed where they stand, and the loop below adds
      // the rest. With "schemas" and "x-a" in the container and values placed in "schemas" and
      // "responses", the order is schemas, x-a, responses.
      if (Section* section = findSection(name); section != nullptr && !section->written) {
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
  for (const Member& member : section.members) {
    out.Name(member.name, first);
    if (!member.filled) continue;
    Block& block = blocks_[member.block];
    // The text was counted when its value was written, while the names and braces around it are
    // counted only now.
    out.Insert(std::string_view(block.text).substr(member.offset, member.size));
    // A block leaves memory once all it kept is in the bundle.
    if (--block.unwritten == 0) std::string().swap(block.text);
  }
  out.Raw("}");
}

std::string BundleWriter::finish(std::string text) {
  // A text begun before the bound was reached may be cut off in the middle, so it is thrown away
  // whole.
  if (!full_) return text;
  replaced_.clear();
  sections_.clear();
  places_.clear();
  blocks_.clear();
  return std::string(kNull);
}

void BundleWriter::drop(const std::string& text) {
  // Once full, texts handed out are an uncounted "null", so nothing is taken off. The minimum
  // keeps the unsigned count from wrapping below zero.
  if (!full_) written_ -= std::min<std::uintmax_t>(written_, text.size());
}

}  // namespace oxtel::plugin::openapi
