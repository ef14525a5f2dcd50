// Lookup of an ordered JSON object's members by name while the object is
// being built. nlohmann's ordered objects search their members one by one,
// so filling an object of n members through operator[] takes n*n/2 string
// comparisons: minutes for the paths of a large description, and a way for
// any answer of a few megabytes to stall the program. A MemberIndex keeps
// small objects on that search and indexes large ones by hash.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace oxtel::json {

class MemberIndex {
 public:
  // The member `name` of `object` (an object, changed only through this
  // index since its first use), appended as null when missing.
  nlohmann::ordered_json& Member(nlohmann::ordered_json& object, std::string name);
  bool Contains(const nlohmann::ordered_json& object, std::string_view name);
  // The member `name` of `object` (under the same rule), or null when it has
  // none.
  const nlohmann::ordered_json* Find(const nlohmann::ordered_json& object, std::string_view name);

 private:
  using Members = nlohmann::ordered_json::object_t::Container;

  // Indexes `object` once it has this many members.
  static constexpr std::size_t kIndexFrom = 32;

  // Indexes `members` when they are many and not indexed yet; true when
  // look-ups go through the index.
  bool indexed(const Members& members);

  std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace oxtel::json
