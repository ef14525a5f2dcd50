/*
 * Keeps paths as nodes in one vector, linked by ids, with an index that finds a child by parent
 * and name.
 */
#include "plugin/archive/path_tree.h"

#include <cstring>

namespace oxtel::plugin::archive {

std::uint32_t PathTree::Child(std::uint32_t parent, const std::string& name, std::uint32_t entry) {
  // The parent's id takes a fixed number of bytes, so no two pairs of parent and name share a key.
  std::string key(sizeof parent, '\0');
  std::memcpy(key.data(), &parent, sizeof parent);
  key += name;
  auto [found, fresh] = index_.try_emplace(std::move(key), 0);
  if (!fresh) return found->second;
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  found->second = id;
  Node node;
  node.parent = parent;
  node.name = name;
  node.first_entry = entry;
  // For "a" this is 1, for "a/bc" 1 + 1 + 2 = 4; children of the destination need no slash.
  node.path_bytes = nodes_[parent].path_bytes + (parent == 0 ? 0 : 1) + name.size();
  path_bytes_ += node.path_bytes;
  nodes_.push_back(std::move(node));
  // Taken after push_back, which may move the nodes.
  Node& above = nodes_[parent];
  if (above.last_child == kNone) {
    above.first_child = id;
  } else {
    nodes_[above.last_child].next_sibling = id;
  }
  above.last_child = id;
  return id;
}

std::string PathTree::Path(std::uint32_t id) const {
  std::vector<std::uint32_t> chain;
  for (; id != 0; id = nodes_[id].parent) chain.push_back(id);
  std::string path;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    if (!path.empty()) path += '/';
    path += nodes_[*at].name;
  }
  return path;
}

}  // namespace oxtel::plugin::archive
