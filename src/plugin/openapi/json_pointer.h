// JSON pointers (RFC 6901) into the trees of OpenAPI documents, and the
// member look-ups they go through.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json_member_index.h"

namespace oxtel::plugin::openapi {

using Json = nlohmann::ordered_json;

// The reference tokens of `pointer` ("" or "/a/b~1c"), "~0" and "~1"
// unescaped; std::nullopt when it is not a pointer (it does not start with
// "/", or holds another "~" escape).
std::optional<std::vector<std::string>> pointerSegments(std::string_view pointer);

// Members of the documents' objects by name. Each large object is indexed
// once (json::MemberIndex), however many pointers pass through it: searched
// member by member, references into one large object would take time
// growing with the square of their number. An index is kept by the address
// of the object's member list, which stays with the members when the object
// is moved. Before a value of a document is replaced, Forget drops the
// indexes of the objects in it, so that a list made later at the same
// address is never read through the index of another.
class MemberLookup {
 public:
  const Json* Find(const Json& object, std::string_view name) {
    return indexes_[&object.get_ref<const Json::object_t&>()].Find(object, name);
  }

  // The member `name` of `object`, appended as null when missing.
  Json& Member(Json& object, std::string name) {
    return indexes_[&object.get_ref<const Json::object_t&>()].Member(object, std::move(name));
  }

  void Forget(const Json& value);

 private:
  std::unordered_map<const Json::object_t*, json::MemberIndex> indexes_;
};

// The pointer text of `segments`, "~" and "/" escaped: the inverse of
// pointerSegments.
std::string pointerText(const std::vector<std::string>& segments);

// The child `segment` names in `value`, or nullptr when there is none. Array
// elements are named by decimal indexes without leading zeros.
const Json* followSegment(const Json& value, const std::string& segment, MemberLookup& members);

// The value `segments` lead to from `document` (followSegment step by step),
// or nullptr when they match nothing. References on the way are not
// followed.
const Json* followPointer(const Json& document, const std::vector<std::string>& segments,
                          MemberLookup& members);

}  // namespace oxtel::plugin::openapi
