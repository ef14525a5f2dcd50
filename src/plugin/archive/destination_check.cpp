/*
 * Decides, before an extraction, whether unpacking into a destination would cross a symbolic link,
 * meet a file where a directory belongs (or the reverse), or replace files the manifest does not
 * vouch for. SurveyDestination has to run first: it walks the planned tree against what is on disk
 * and marks the nodes it finds. CheckOwnership then relies on those marks, compares the manifest
 * with the disk and, where case does not count, looks for listed paths with another spelling. The
 * path tree is the state the two share.
 */
#include "plugin/archive/destination_check.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "plugin/archive/failures.h"
#include "plugin/archive/paths.h"
#include "plugin/archive/portable_names.h"
#include "plugin/archive/work_directory.h"
#include "plugin/i18n/i18n.h"
#include "util/os/file_system.h"

namespace oxtel::plugin::archive {

using i18n::T;
namespace os = util::os;

namespace {

// Paths a refusal names, at most.
constexpr std::size_t kMaxListed = 10;

Failure throughSymbolicLink(const std::string& name, const std::string& link) {
  return util::Fail(T("{{.FILE}} would be written through the symbolic link {{.LINK}}",
                      {{"FILE", name}, {"LINK", link}}));
}

// The paths a refusal names, one per line, the ones beyond `shown` counted.
std::string listed(const std::vector<std::string>& shown, std::size_t total) {
  // Each path brings its own leading line break, so the result can be appended straight to a
  // sentence ending in a colon. With 13 paths found and 10 kept, the last line counts 3 more.
  std::string text;
  for (const std::string& path : shown) text += "\n  " + path;
  if (total > shown.size()) {
    text += "\n  " + T("and {{.COUNT}} more", {{"COUNT", std::to_string(total - shown.size())}});
  }
  return text;
}

Failure notUnpackedHere(const std::string& directory) {
  return util::Fail(
      T("{{.DIR}} was not unpacked by this program, so it is not replaced: move it away, choose "
        "another SDK name, or give --force",
        {{"DIR", directory}}));
}

Failure changedSinceUnpacked(const std::string& destination, const Differences& differences) {
  return util::Fail(
      T("Files unpacked into {{.DIR}} by this program have changed since, so they are not "
        "replaced (move them away, choose another SDK name, or give --force):",
        {{"DIR", destination}}) +
      listed(differences.shown, differences.total));
}

Failure wouldReplaceOthers(const std::string& destination, const std::vector<std::string>& shown,
                           std::size_t total) {
  return util::Fail(
      T("The archive would replace files in {{.DIR}} that this program did not unpack (move them "
        "away, choose another SDK name, or give --force):",
        {{"DIR", destination}}) +
      listed(shown, total));
}

Failure differsInCase(const std::string& destination, const std::vector<std::string>& shown,
                      std::size_t total) {
  return util::Fail(
      T("The archive names paths in {{.DIR}} that differ only in case from paths this program "
        "unpacked there before, and this system takes them as one (move them away, choose "
        "another SDK name, or give --force):",
        {{"DIR", destination}}) +
      listed(shown, total));
}

// The paths of `tree` outside `earlierNode` that differ only in case from a
// path `manifest` lists outside `earlier`, each shown as "<new> (<listed>)";
// what lies below a path shown is not shown again.
util::Status checkCaseAgainstManifest(const std::string& shownDestination,
                                      const std::optional<std::string>& earlier,
                                      const Manifest& manifest, const PathTree& tree,
                                      std::uint32_t earlierNode, const util::os::NameRules& rules) {
  // From the comparison key of a listed path to its spelling in the manifest. The views point into
  // the manifest's strings, which outlive the map. emplace keeps the first path noted for a key,
  // and directories are noted before files.
  std::unordered_map<std::u32string, std::string_view> listedByKey;
  const auto note = [&](const std::string& path) {
    if (!earlier || !LiesIn(path, *earlier, rules)) listedByKey.emplace(NameKey(path, rules), path);
  };
  for (const std::string& path : manifest.directories) note(path);
  for (const auto& [path, file] : manifest.files) note(path);
  // Empty when no earlier extraction is in the tree, and then the walk below leaves nothing out.
  const std::string_view earlierName =
      earlierNode == kNone ? std::string_view() : std::string_view(tree[earlierNode].name);
  std::vector<std::string> shown;
  std::size_t total = 0;
  std::unordered_set<std::uint32_t> differing;
  auto walked = tree.Walk([&](std::uint32_t id, std::string_view path) -> util::Status {
    if (!earlierName.empty() && LiesIn(path, earlierName, rules)) return {};
    const auto found = listedByKey.find(NameKey(path, rules));
    // The same spelling means the very path that was unpacked before, which is no clash; only
    // another spelling under an equal key counts.
    if (found == listedByKey.end() || found->second == path) return {};
    // Recorded before the parent is looked up, so that the silence carries on down the branch.
    // With Lib and Lib/a listed and lib/a in the archive, "lib (Lib)" is shown and lib/a is only
    // recorded, giving a total of 1. This needs the walk to reach a parent before its children.
    differing.insert(id);
    if (differing.contains(tree[id].parent)) return {};
    if (total++ < kMaxListed) {
      shown.push_back(std::string(path) + " (" + std::string(found->second) + ")");
    }
    return {};
  });
  if (!walked) return walked;
  if (total > 0) return differsInCase(shownDestination, shown, total);
  return {};
}

}  // namespace

// Goes depth first with a stack of its own instead of recursion. Each name is looked up relative
// to the open handle of its parent directory, so a level already checked is not resolved again by
// path.
util::Status SurveyDestination(const os::Handle& destination, const std::string& shownDestination,
                               const std::vector<Entry>& entries, PathTree& tree,
                               std::uint32_t earlier) {
  // Each level below the destination holds its directory open.
  struct Level {
    // The node to look at next on this level; kNone ends the level.
    std::uint32_t next;
    // Empty for the top level, which borrows the caller's handle.
    os::Handle owned;
  };
  std::vector<Level> stack;
  stack.push_back({tree[0].first_child, os::Handle()});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == kNone) {
      stack.pop_back();
      continue;
    }
    const os::Handle& directory = level.owned ? level.owned : destination;
    const std::uint32_t id = level.next;
    Node& node = tree[id];
    // Moved on before the `continue`s below, which would otherwise meet the same node again
    // without end, and before the push, which may leave `level` dangling.
    level.next = node.next_sibling;
    // No level is pushed for this node, so everything below it is left out as well and gets no
    // marks.
    if (id == earlier) continue;
    const auto status = os::Files().StatAt(directory, node.name, os::Links::kDoNotFollow);
    if (!status) {
      // Nothing can exist below a missing name, so its children need no lookup.
      if (status.error().kind == os::ErrorKind::kNotFound) continue;
      return WriteFailure(JoinBelow(shownDestination, tree.Path(id)), status.error());
    }
    const std::string& entryName = entries[node.first_entry].name;
    // Tested before the type checks, so even a link that leads to a fitting directory is refused.
    if (status->type == os::FileType::kSymbolicLink) {
      return throughSymbolicLink(entryName, JoinBelow(shownDestination, tree.Path(id)));
    }
    const bool isDirectory = status->type == os::FileType::kDirectory;
    // For example, the archive holds lib/a.txt while the destination has a plain file called lib.
    if (node.directory && !isDirectory) {
      return WriteFailure(JoinBelow(shownDestination, tree.Path(id)),
                          os::ErrorOfKind(os::ErrorKind::kNotADirectory));
    }
    if (!node.directory && isDirectory) {
      return WriteFailure(JoinBelow(shownDestination, tree.Path(id)),
                          os::ErrorOfKind(os::ErrorKind::kIsADirectory));
    }
    node.existed = true;
    // Whatever is not a directory counts as a file here; CheckOwnership goes by this mark.
    node.existing_file = !isDirectory;
    if (isDirectory && node.first_child != kNone) {
      auto opened = OpenDirectoryIn(directory, node.name);
      if (!opened) return WriteFailure(JoinBelow(shownDestination, tree.Path(id)), opened.error());
      // `level` and `directory` may move with the stack from here on.
      stack.push_back({node.first_child, std::move(*opened)});
    }
  }
  return {};
}

util::Status CheckOwnership(const os::Handle& destination, const std::string& shownDestination,
                            const std::optional<std::string>& earlier,
                            const std::optional<Manifest>& manifest, const PathTree& tree,
                            std::uint32_t earlierNode, const util::os::NameRules& rules) {
  // Without a manifest nothing tells which files in the earlier directory came from this program,
  // so its mere existence is enough to refuse.
  if (earlier && !manifest && Exists(destination, *earlier)) {
    return notUnpackedHere(JoinBelow(shownDestination, *earlier));
  }
  if (manifest) {
    // Comes before the tests below, which take listed files as unchanged.
    const Differences differences = CompareWithTree(destination, *manifest, kMaxListed);
    if (differences.total > 0) return changedSinceUnpacked(shownDestination, differences);
    if (rules.case_insensitive) {
      if (auto cased = checkCaseAgainstManifest(shownDestination, earlier, *manifest, tree,
                                                earlierNode, rules);
          !cased) {
        return cased;
      }
    }
  }
  std::vector<std::string> others;
  std::size_t total = 0;
  // Node 0 is the destination itself, so the search starts at 1.
  for (std::uint32_t id = 1; id < tree.size(); ++id) {
    if (!tree[id].existing_file) continue;
    std::string path = tree.Path(id);
    // A listed file was found unchanged above, so replacing it loses nothing. Without a manifest,
    // every existing file the archive would replace is reported.
    if (manifest && manifest->files.contains(path)) continue;
    if (total++ < kMaxListed) others.push_back(std::move(path));
  }
  if (total > 0) return wouldReplaceOthers(shownDestination, others, total);
  return {};
}

}  // namespace oxtel::plugin::archive
