#include "util/json_member_index.h"

#include <utility>

namespace oxtel::json {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

Members& membersOf(Json& object) { return object.get_ref<Json::object_t&>(); }
const Members& membersOf(const Json& object) { return object.get_ref<const Json::object_t&>(); }

}  // namespace

Json& MemberIndex::Member(Json& object, std::string name) {
  Members& members = membersOf(object);
  if (positions_.empty() && members.size() < kIndexFrom) {
    for (auto& member : members) {
      if (member.first == name) return member.second;
    }
    return members.emplace_back(std::move(name), Json()).second;
  }
  if (positions_.empty()) {
    positions_.reserve(members.size() * 2);
    for (std::size_t i = 0; i < members.size(); ++i) positions_.emplace(members[i].first, i);
  }
  const auto [at, added] = positions_.emplace(name, members.size());
  if (!added) return members[at->second].second;
  return members.emplace_back(std::move(name), Json()).second;
}

bool MemberIndex::Contains(const Json& object, std::string_view name) {
  const Members& members = membersOf(object);
  if (positions_.empty() && members.size() < kIndexFrom) {
    for (const auto& member : members) {
      if (member.first == name) return true;
    }
    return false;
  }
  if (positions_.empty()) {
    for (std::size_t i = 0; i < members.size(); ++i) positions_.emplace(members[i].first, i);
  }
  return positions_.contains(std::string(name));
}

}  // namespace oxtel::json
