// What in the destination stops an extraction, found before anything
// changes: entries that would cross a symbolic link or clash with what is
// there, and files of the user's that a replacement would lose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/archive/entry_plan.h"
#include "plugin/archive/manifest.h"
#include "plugin/archive/path_tree.h"
#include "util/os/file_names.h"
#include "util/os/handle.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// Checks the destination `destination` (named `shownDestination`
// in messages) against the entries placed in `tree`, walking the tree with
// one handle per level into what exists only: an entry whose path
// crosses a symbolic link (the last part included) is refused, and so is
// one meeting a file where it needs a directory or a directory where it
// writes a file. Marks the nodes found (`existed`, `existing_file`). The
// top-level node `earlier` (the earlier extraction, replaced whole; kNone
// for none) and what lies below it are left out.
util::Status SurveyDestination(const util::os::Handle& destination,
                               const std::string& shownDestination,
                               const std::vector<Entry>& entries, PathTree& tree,
                               std::uint32_t earlier);

// Whether the destination holds nothing of the user's that the extraction
// would lose, after SurveyDestination: without a manifest, the earlier
// extraction `earlier` must not exist; with `manifest`, every file it lists
// must be there unchanged and every directory it lists there and holding
// nothing it does not list (CompareWithTree); no file of the archive
// may replace a file that the manifest does not list; and where `rules`
// say case does not count, no path of `tree` outside the top-level node
// `earlierNode` (kNone for none) may differ only in case from a path the
// manifest lists outside `earlier` (the system would keep the old
// spelling of a directory merged into, and the manifest would not say what
// is there). The refusal names up to 10 paths and counts the rest.
util::Status CheckOwnership(const util::os::Handle& destination,
                            const std::string& shownDestination,
                            const std::optional<std::string>& earlier,
                            const std::optional<Manifest>& manifest, const PathTree& tree,
                            std::uint32_t earlierNode, const util::os::NameRules& rules);

}  // namespace oxtel::plugin::archive
