/*
 * Finds object members by scanning while there are few, and through a map from name to position
 * once there are enough. Member and Find first ask indexed, which builds the map on the first call
 * that sees a large object. After that Member must record each append itself, since the map is not
 * rebuilt.
 */
#include "util/json_member_index.h"

#include <utility>

namespace oxtel::json {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

Members& membersOf(Json& object) { return object.get_ref<Json::object_t&>(); }
const Members& membersOf(const Json& object) { return object.get_ref<const Json::object_t&>(); }

}  // namespace

bool MemberIndex::indexed(const Members& members) {
  if (!positions_.empty()) return true;
  if (members.size() < kIndexFrom) return false;
  positions_.reserve(members.size() * 2);
  for (std::size_t i = 0; i < members.size(); ++i) positions_.emplace(members[i].first, i);
  return true;
}

Json& MemberIndex::Member(Json& object, std::string name) {
  Members& members = membersOf(object);
  if (!indexed(members)) {
    for (auto& member : members) {
      if (member.first == name) return member.second;
    }
    return members.emplace_back(std::move(name), Json()).second;
  }
  // The size before the append is the position the new member will take. The map copies name,
  // leaving it usable for the append; positions, unlike pointers, survive the vector's
  // reallocation.
  const auto [at, added] = positions_.emplace(name, members.size());
  if (!added) return members[at->second].second;
  return members.emplace_back(std::move(name), Json()).second;
}

bool MemberIndex::Contains(const Json& object, std::string_view name) {
  return Find(object, name) != nullptr;
}

const Json* MemberIndex::Find(const Json& object, std::string_view name) {
  const Members& members = membersOf(object);
  if (!indexed(members)) {
    for (const auto& member : members) {
      if (member.first == name) return &member.second;
    }
    return nullptr;
  }
  const auto at = positions_.find(std::string(name));
  return at == positions_.end() ? nullptr : &members[at->second].second;
}

}  // namespace oxtel::json
