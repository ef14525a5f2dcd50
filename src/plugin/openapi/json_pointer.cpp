/*
 * Converts between JSON Pointer text and unescaped segments, and walks a document along them.
 * Object members are found through a `MemberLookup`, whose indexes are keyed by the object's
 * address and so depend on `Forget`.
 */
#include "plugin/openapi/json_pointer.h"

#include <algorithm>
#include <utility>

namespace oxtel::plugin::openapi {

std::optional<std::vector<std::string>> pointerSegments(std::string_view pointer) {
  std::vector<std::string> segments;
  // "" is the whole document, with no segments, while "/" is one empty segment.
  if (pointer.empty()) return segments;
  if (!pointer.starts_with('/')) return std::nullopt;
  pointer.remove_prefix(1);
  for (;;) {
    const std::size_t slash = std::min(pointer.find('/'), pointer.size());
    std::string segment;
    const std::string_view raw = pointer.substr(0, slash);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        segment += raw[i];
      } else if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        // Each escape is read once, left to right: "a~1b" gives "a/b", and "~01" gives "~1", not
        // "/".
        segment += raw[++i] == '0' ? '~' : '/';
      } else {
        return std::nullopt;
      }
    }
    segments.push_back(std::move(segment));
    if (slash == pointer.size()) return segments;
    pointer.remove_prefix(slash + 1);
  }
}

void MemberLookup::Forget(const Json& value) {
  // Call this while `value` is still intact, since its children are visited too. A stale entry
  // could otherwise answer for a new object at the same address.
  if (value.is_object()) indexes_.erase(&value.get_ref<const Json::object_t&>());
  if (value.is_structured()) {
    for (const Json& child : value) Forget(child);
  }
}

std::string pointerText(const std::vector<std::string>& segments) {
  std::string text;
  for (const std::string& segment : segments) {
    text += '/';
    for (const char c : segment) {
      if (c == '~') {
        text += "~0";
      } else if (c == '/') {
        text += "~1";
      } else {
        text += c;
      }
    }
  }
  return text;
}

const Json* followSegment(const Json& value, const std::string& segment, MemberLookup& members) {
  if (value.is_object()) return members.Find(value, segment);
  if (!value.is_array()) return nullptr;
  // "0" is an index, "01" is not.
  if (segment.empty() || (segment.size() > 1 && segment.front() == '0')) return nullptr;
  std::size_t index = 0;
  for (const char c : segment) {
    // Stopping once `index` is past the size prevents overflow: with 3 elements, "12345" ends at
    // the third digit.
    if (c < '0' || c > '9' || index > value.size()) return nullptr;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  if (index >= value.size()) return nullptr;
  return &value[index];
}

const Json* followPointer(const Json& document, const std::vector<std::string>& segments,
                          MemberLookup& members) {
  // The result points into `document` and lives no longer than it.
  const Json* node = &document;
  for (const std::string& segment : segments) {
    node = followSegment(*node, segment, members);
    if (node == nullptr) return nullptr;
  }
  return node;
}

}  // namespace oxtel::plugin::openapi
