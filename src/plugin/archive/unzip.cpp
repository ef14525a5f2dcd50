#include "plugin/archive/unzip.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/common/crypto/sha256.h"
#include "host/common/file_helpers/file_helpers.h"
#include "host/common/zip/zip_loader.h"
#include "plugin/archive/destination_check.h"
#include "plugin/archive/entry_plan.h"
#include "plugin/archive/entry_writer.h"
#include "plugin/archive/failures.h"
#include "plugin/archive/manifest.h"
#include "plugin/archive/path_tree.h"
#include "plugin/archive/paths.h"
#include "plugin/archive/placement.h"
#include "plugin/archive/portable_names.h"
#include "plugin/archive/work_directory.h"
#include "plugin/i18n/i18n.h"
#include "util/os/file_system.h"
#include "util/os/signal_cleanup.h"

namespace oxtel::plugin::archive {

using host::crypto::Sha256;
namespace os = util::os;

namespace {

// The paths of `tree` that the new manifest lists, written through
// `manifest`: every file, and every directory that the run makes (it did
// not exist, or lay in the earlier extraction) or that the earlier manifest
// listed. The files' paths and digests land in `files`, the directories in
// `directories`.
util::Status writeManifest(const PathTree& tree, const std::optional<Manifest>& earlier,
                           ManifestWriter& manifest,
                           std::unordered_map<std::string, ManifestFile>& files,
                           std::unordered_set<std::string>& directories) {
  std::unordered_set<std::string_view> earlierDirectories;
  if (earlier) earlierDirectories.insert(earlier->directories.begin(), earlier->directories.end());
  auto walked = tree.Walk([&](std::uint32_t id, std::string_view path) -> util::Status {
    const Node& node = tree[id];
    if (node.file) {
      const std::string digest = Sha256::Hex(node.digest);
      files[std::string(path)] = {node.size, digest, node.modified};
      return manifest.File(path, node.size, digest, node.modified);
    }
    if (node.existed && !earlierDirectories.contains(path)) return {};
    directories.emplace(path);
    return manifest.Directory(path);
  });
  if (!walked) return walked;
  return manifest.End();
}

UnzipChanges changesSince(const Manifest& earlier,
                          const std::unordered_map<std::string, ManifestFile>& files) {
  UnzipChanges changes;
  changes.earlier = true;
  for (const auto& [path, file] : files) {
    const auto found = earlier.files.find(path);
    if (found == earlier.files.end()) {
      changes.added.push_back(path);
    } else if (found->second.sha256 != file.sha256 || found->second.size != file.size) {
      changes.changed.push_back(path);
    }
  }
  for (const auto& [path, file] : earlier.files) {
    if (!files.contains(path)) changes.removed.push_back(path);
  }
  for (auto* list : {&changes.added, &changes.changed, &changes.removed}) {
    std::sort(list->begin(), list->end());
  }
  return changes;
}

// The name `earlier` as the destination `destination` (named `shown`)
// spells it: where case does not count and the name is not there as it is
// written, the name there that the rules take as one with it, so that the
// checks and the renames meet the earlier extraction in any case.
std::string spelledAsThere(const os::Handle& destination, const std::string& shown,
                           const std::string& earlier, const util::os::NameRules& rules) {
  if (!rules.case_insensitive || Exists(destination, earlier)) return earlier;
  auto names = NamesIn(destination, shown);
  if (!names) return earlier;
  const std::u32string key = NameKey(earlier, rules);
  for (std::string& name : *names) {
    if (NameKey(name, rules) == key) return std::move(name);
  }
  return earlier;
}

}  // namespace

util::Result<UnzipChanges> unzip(const std::string& zipFilename, const std::string& destPath,
                                 const UnzipOptions& options) {
  const std::string destination = host::file_helpers::CleanPath(destPath);

  // An empty file would open as an empty archive; it is no archive at all.
  os::FileSystem& files = os::Files();
  const auto archiveStatus = files.Stat(zipFilename, os::Links::kFollow);
  const std::uint64_t archiveBytes = archiveStatus ? archiveStatus->size : 0;
  if (archiveStatus && archiveBytes == 0) {
    return ReadFailure(zipFilename, ZipErrorText(ZIP_ER_NOZIP));
  }
  // Without libzip no archive can be read: say so rather than blame the archive.
  if (const util::Status loaded = host::zip::LoadZip(); !loaded) {
    return ReadFailure(zipFilename, loaded.error().message);
  }
  // Nor without libcrypto, which computes the files' digests.
  if (const util::Status loaded = host::crypto::LoadCrypto(); !loaded) {
    return ReadFailure(zipFilename, loaded.error().message);
  }
  int openError = 0;
  const Archive archive(zip_open(zipFilename.c_str(), ZIP_RDONLY, &openError));
  if (!archive) return ReadFailure(zipFilename, ZipErrorText(openError));

  PathTree tree;
  auto entries = PlanEntries(archive.get(), zipFilename, archiveBytes, tree, options.names);
  if (!entries) return std::unexpected(std::move(entries).error());
  const std::optional<std::string> earlier = EarlierExtraction(zipFilename, destination);
  const std::optional<std::string> manifestName =
      earlier ? std::optional(ManifestName(*earlier)) : std::nullopt;
  std::uint32_t earlierNode = kNone;
  if (earlier) {
    // Where case does not count, the name in any case (no two top-level
    // names are one then).
    const bool anyCase = options.names.case_insensitive;
    const std::u32string earlierKey = anyCase ? NameKey(*earlier, options.names) : U"";
    for (std::uint32_t id = tree[0].first_child; id != kNone; id = tree[id].next_sibling) {
      if (anyCase ? NameKey(tree[id].name, options.names) == earlierKey
                  : tree[id].name == *earlier) {
        earlierNode = id;
      }
    }
  }

  auto opened = OpenDestination(destination);
  if (!opened) return std::unexpected(std::move(opened).error());
  os::Handle destinationDirectory = std::move(*opened);
  std::vector<std::string> madeDirectories;
  WorkDirectory work;
  // Every other handle into the work directory lives and ends in `extract`,
  // so that the directory goes whole after it: where a removal waits for
  // the last handle (Windows without POSIX delete semantics), a directory
  // still open stays, and every directory above it with it.
  const auto extract = [&]() -> util::Result<UnzipChanges> {
    std::optional<Manifest> earlierManifest;
    // The earlier extraction as the destination spells it.
    std::optional<std::string> earlierThere = earlier;
    if (destinationDirectory) {
      if (earlier)
        earlierThere = spelledAsThere(destinationDirectory, destination, *earlier, options.names);
      if (auto clear =
              SurveyDestination(destinationDirectory, destination, *entries, tree, earlierNode);
          !clear) {
        return std::unexpected(clear.error());
      }
      if (manifestName) earlierManifest = ReadManifest(destinationDirectory, *manifestName);
      if (!options.force) {
        if (auto owned = CheckOwnership(destinationDirectory, destination, earlierThere,
                                        earlierManifest, tree, earlierNode, options.names);
            !owned) {
          return std::unexpected(owned.error());
        }
      }
    } else {
      auto created = CreateDestination(destination, madeDirectories);
      if (!created) {
        return std::unexpected(std::move(created).error());
      }
      destinationDirectory = std::move(*created);
    }

    const std::string stem = WorkStem(earlier);
    SweepAbandoned(destinationDirectory, stem);
    if (auto made = MakeWorkDirectory(destinationDirectory, destination, stem, work); !made) {
      return std::unexpected(made.error());
    }
    auto treeMade = MakeDirectoryIn(*work.directory, kWorkTree, kDirectoryMode);
    auto oldMade =
        treeMade ? MakeDirectoryIn(*work.directory, kWorkOld, 0700) : std::move(treeMade);
    if (!treeMade || !oldMade) {
      return WriteFailure(destination, !treeMade ? treeMade.error() : oldMade.error());
    }
    const SharedDirectory newTree = Share(std::move(*treeMade));

    TreeWriter writer(*newTree, destination, tree);
    if (auto extracted = ExtractAll(archive.get(), *entries, zipFilename, writer, tree);
        !extracted) {
      return std::unexpected(extracted.error());
    }

    std::unordered_map<std::string, ManifestFile> listedFiles;
    std::unordered_set<std::string> directories;
    if (manifestName) {
      auto manifestFile = files.OpenAt(
          *work.directory, kWorkManifest,
          {.access = os::Access::kWrite, .create = true, .exclusive = true, .permissions = 0644});
      if (!manifestFile) {
        const os::Error error = manifestFile.error();
        return WriteFailure(JoinBelow(destination, *manifestName), error);
      }
      ManifestWriter manifest(*manifestFile, *earlier, options.platform, options.job_id);
      auto written = writeManifest(tree, earlierManifest, manifest, listedFiles, directories);
      if (written) {
        // The close's reason as the system writes it, capitalised.
        if (auto closed = files.Close(*manifestFile); !closed) {
          written = util::Fail(CapitalisedText(closed.error()));
        }
      }
      if (!written) {
        return util::Fail(i18n::TranslateMessage(
            "Cannot write {{.FILE}}: {{.Error}}",
            {{"FILE", JoinBelow(destination, *manifestName)}, {"Error", written.error().message}}));
      }
    }

    const Placement placement{.destination = &destinationDirectory,
                              .shown_destination = destination,
                              .earlier = earlierThere,
                              .manifest_name = manifestName,
                              .earlier_manifest = &earlierManifest,
                              .force = options.force,
                              .work = &work,
                              .new_tree = newTree,
                              .set_aside = Share(std::move(*oldMade)),
                              .files = &listedFiles,
                              .directories = &directories,
                              .names = options.names};
    // What a failure leaves goes below, once the handles are closed.
    if (auto placed = PlaceExtraction(placement, [] {}); !placed) {
      return std::unexpected(placed.error());
    }
    if (!earlierManifest) return UnzipChanges{};
    return changesSince(*earlierManifest, listedFiles);
  };
  auto result = extract();
  // The work directory goes in any case; after a failure, the directories
  // made for the destination go too, the handle on the destination closed
  // first for the same reason.
  work.directory.reset();
  if (!work.name.empty()) util::os::RemoveTreeAt(destinationDirectory, work.name);
  work.guard.reset();
  if (!result) {
    destinationDirectory = os::Handle();
    for (auto made = madeDirectories.rbegin(); made != madeDirectories.rend(); ++made) {
      (void)files.RemoveDirectory(*made);
    }
  }
  return result;
}

}  // namespace oxtel::plugin::archive
