// The paths of an archive's entries as a tree of their parts, and what an
// extraction learns of each: each distinct path is one node holding only its
// last part, so memory follows the archive's names however deep they go,
// and every walk of it is iterative.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/common/crypto/sha256.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// No node: the end of a list of children.
inline constexpr std::uint32_t kNone = UINT32_MAX;

// One path below the destination, and what the run learns of it.
struct Node {
  std::uint32_t parent = kNone;
  std::uint32_t first_child = kNone;
  std::uint32_t last_child = kNone;
  std::uint32_t next_sibling = kNone;
  std::uint32_t first_entry = 0;  // the first entry whose path passes here
  std::string name;               // the last part
  std::uint64_t path_bytes = 0;   // of the whole path below the destination
  bool directory = false;         // needed as a directory
  bool file = false;              // written as a file
  bool existed = false;           // found in the destination beforehand
  bool existing_file = false;     // ... as a file
  std::uint64_t size = 0;
  std::int64_t modified = 0;              // of a file, once written (os::FileInfo)
  host::crypto::Sha256::Digest digest{};  // of a file, once written
};

// Node 0 is the destination; children keep the order in which they were
// first met.
class PathTree {
 public:
  PathTree() { nodes_.emplace_back(); }

  // The child `name` of `parent`, added (first met with the entry numbered
  // `entry`) unless it is there.
  std::uint32_t Child(std::uint32_t parent, const std::string& name, std::uint32_t entry);

  Node& operator[](std::uint32_t id) { return nodes_[id]; }
  const Node& operator[](std::uint32_t id) const { return nodes_[id]; }
  // The nodes, the destination's included; ids run from 0 to size() - 1,
  // parents before their children.
  std::size_t size() const { return nodes_.size(); }
  // The bytes of every node's whole path, added up.
  std::uint64_t path_bytes() const { return path_bytes_; }

  // The path of `id` below the destination ("" for the destination).
  std::string Path(std::uint32_t id) const;

  // Calls `visit(id, path)` (which returns a util::Status) for every node
  // but the destination, parents before their children, in the order met;
  // the path is built as the walk goes, and the first failure ends it.
  template <class Visit>
  util::Status Walk(Visit&& visit) const {
    std::string path;
    std::vector<std::pair<std::uint32_t, std::size_t>> stack;  // next child, path length
    stack.emplace_back(nodes_[0].first_child, 0);
    while (!stack.empty()) {
      auto& [next, length] = stack.back();
      if (next == kNone) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t id = next;
      next = nodes_[id].next_sibling;
      path.resize(length);
      if (!path.empty()) path += '/';
      path += nodes_[id].name;
      if (auto status = visit(id, std::string_view(path)); !status) return status;
      if (nodes_[id].first_child != kNone) stack.emplace_back(nodes_[id].first_child, path.size());
    }
    return {};
  }

 private:
  std::vector<Node> nodes_;
  std::unordered_map<std::string, std::uint32_t> index_;  // parent's id and name
  std::uint64_t path_bytes_ = 0;
};

}  // namespace oxtel::plugin::archive
