#include "plugin/archive/path_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtel::plugin::archive {
namespace {

// Paths met twice are one node; the walk gives parents before their
// children in the order first met, with whole paths, and counts the bytes
// of every path once.
TEST(PathTreeTest, WalksParentsFirstInTheOrderMet) {
  PathTree tree;
  const auto add = [&](const std::vector<std::string>& parts, std::uint32_t entry) {
    std::uint32_t node = 0;
    for (const std::string& part : parts) node = tree.Child(node, part, entry);
    return node;
  };
  const std::uint32_t readme = add({"b", "README"}, 0);
  add({"a"}, 1);
  EXPECT_EQ(add({"b", "README"}, 2), readme);
  add({"b", "src", "x.c"}, 3);

  std::vector<std::string> walked;
  ASSERT_TRUE(tree.Walk([&](std::uint32_t id, std::string_view path) -> util::Status {
    EXPECT_EQ(tree.Path(id), path);
    walked.emplace_back(path);
    return {};
  }));
  EXPECT_EQ(walked, (std::vector<std::string>{"b", "b/README", "b/src", "b/src/x.c", "a"}));
  EXPECT_EQ(tree.size(), 6U);
  EXPECT_EQ(tree[readme].first_entry, 0U);
  EXPECT_EQ(tree.path_bytes(), std::string("bb/READMEab/srcb/src/x.c").size());

  std::vector<std::string> untilFailure;
  const util::Status stopped = tree.Walk([&](std::uint32_t, std::string_view path) -> util::Status {
    untilFailure.emplace_back(path);
    if (path == "b/src") return util::Fail("stop");
    return {};
  });
  EXPECT_EQ(stopped.error().message, "stop");
  EXPECT_EQ(untilFailure.size(), 3U);
}

// A chain far deeper than any stack would take by recursion is walked.
TEST(PathTreeTest, DeepChainsAreWalkedWithoutRecursion) {
  constexpr std::uint32_t kDepth = 200'000;
  PathTree tree;
  std::uint32_t node = 0;
  for (std::uint32_t i = 0; i < kDepth; ++i) node = tree.Child(node, "d", 0);
  std::size_t visited = 0;
  std::size_t longest = 0;
  ASSERT_TRUE(tree.Walk([&](std::uint32_t, std::string_view path) -> util::Status {
    ++visited;
    longest = path.size();
    return {};
  }));
  EXPECT_EQ(visited, kDepth);
  EXPECT_EQ(longest, 2 * kDepth - 1);
  EXPECT_EQ(tree.Path(node).size(), 2 * kDepth - 1);
}

}  // namespace
}  // namespace oxtel::plugin::archive
