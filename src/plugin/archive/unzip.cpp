#include "plugin/archive/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plugin/archive/destination_check.h"
#include "plugin/archive/entry_plan.h"
#include "plugin/archive/entry_writer.h"
#include "plugin/archive/failures.h"
#include "plugin/archive/manifest.h"
#include "plugin/archive/path_tree.h"
#include "plugin/archive/paths.h"
#include "plugin/archive/placement.h"
#include "plugin/archive/work_directory.h"
#include "plugin/i18n/i18n.h"
#include "sdk/common/crypto/sha256.h"
#include "sdk/common/file_helpers/file_helpers.h"
#include "sdk/common/zip/zip_loader.h"
#include "util/signal_cleanup.h"

namespace oxtel::plugin::archive {

using sdk::crypto::Sha256;
using sdk::file_helpers::FileDescriptor;
using sdk::file_helpers::MakeDirectoryAt;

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
      files[std::string(path)] = {node.size, digest};
      return manifest.File(path, node.size, digest);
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

}  // namespace

util::Result<UnzipChanges> unzip(const std::string& zipFilename, const std::string& destPath,
                                 const UnzipOptions& options) {
  const std::string destination = sdk::file_helpers::CleanPath(destPath);

  // An empty file would open as an empty archive; it is no archive at all.
  struct stat archiveStatus {};
  if (::stat(zipFilename.c_str(), &archiveStatus) == 0 && archiveStatus.st_size == 0) {
    return ReadFailure(zipFilename, ZipErrorText(ZIP_ER_NOZIP));
  }
  // Without libzip no archive can be read: say so rather than blame the archive.
  if (const util::Status loaded = sdk::zip::LoadZip(); !loaded) {
    return ReadFailure(zipFilename, loaded.error());
  }
  // Nor without libcrypto, which computes the files' digests.
  if (const util::Status loaded = sdk::crypto::LoadCrypto(); !loaded) {
    return ReadFailure(zipFilename, loaded.error());
  }
  int openError = 0;
  const Archive archive(zip_open(zipFilename.c_str(), ZIP_RDONLY, &openError));
  if (!archive) return ReadFailure(zipFilename, ZipErrorText(openError));

  PathTree tree;
  auto entries = PlanEntries(archive.get(), zipFilename,
                             static_cast<std::uint64_t>(archiveStatus.st_size), tree);
  if (!entries) return std::unexpected(std::move(entries).error());
  const std::optional<std::string> earlier = EarlierExtraction(zipFilename, destination);
  const std::optional<std::string> manifestName =
      earlier ? std::optional(ManifestName(*earlier)) : std::nullopt;
  std::uint32_t earlierNode = kNone;
  if (earlier) {
    for (std::uint32_t id = tree[0].first_child; id != kNone; id = tree[id].next_sibling) {
      if (tree[id].name == *earlier) earlierNode = id;
    }
  }

  auto opened = OpenDestination(destination);
  if (!opened) return std::unexpected(std::move(opened).error());
  FileDescriptor destinationFd = std::move(*opened);
  std::optional<Manifest> earlierManifest;
  std::vector<std::string> madeDirectories;
  WorkDirectory work;
  // Undoes everything done so far: the work directory and the directories
  // made for the destination go.
  const auto undo = [&] {
    if (!work.name.empty()) util::RemoveTreeAt(destinationFd.get(), work.name);
    work.guard.reset();
    for (auto made = madeDirectories.rbegin(); made != madeDirectories.rend(); ++made) {
      ::rmdir(made->c_str());
    }
  };
  if (destinationFd) {
    if (auto clear =
            SurveyDestination(destinationFd.get(), destination, *entries, tree, earlierNode);
        !clear) {
      return std::unexpected(clear.error());
    }
    if (manifestName) earlierManifest = ReadManifest(destinationFd.get(), *manifestName);
    if (!options.force) {
      if (auto owned =
              CheckOwnership(destinationFd.get(), destination, earlier, earlierManifest, tree);
          !owned) {
        return std::unexpected(owned.error());
      }
    }
  } else {
    auto created = CreateDestination(destination, madeDirectories);
    if (!created) {
      undo();
      return std::unexpected(std::move(created).error());
    }
    destinationFd = std::move(*created);
  }

  const std::string stem = WorkStem(earlier);
  SweepAbandoned(destinationFd.get(), stem);
  if (auto made = MakeWorkDirectory(destinationFd.get(), destination, stem, work); !made) {
    undo();
    return std::unexpected(made.error());
  }
  auto treeFd = MakeDirectoryAt(work.fd->get(), kWorkTree, kDirectoryMode);
  auto oldFd = treeFd ? MakeDirectoryAt(work.fd->get(), kWorkOld, 0700) : std::move(treeFd);
  if (!treeFd || !oldFd) {
    undo();
    return WriteFailure(destination, !treeFd ? treeFd.error() : oldFd.error());
  }
  const SharedDirectory newTree = Share(std::move(*treeFd));

  TreeWriter writer(newTree->get(), destination, tree);
  if (auto extracted = ExtractAll(archive.get(), *entries, zipFilename, writer, tree); !extracted) {
    undo();
    return std::unexpected(extracted.error());
  }

  std::unordered_map<std::string, ManifestFile> files;
  std::unordered_set<std::string> directories;
  if (manifestName) {
    FileDescriptor manifestFd(
        ::openat(work.fd->get(), kWorkManifest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!manifestFd) {
      const int error = errno;
      undo();
      return WriteFailure(JoinBelow(destination, *manifestName), error);
    }
    ManifestWriter manifest(manifestFd.get(), *earlier, options.platform, options.job_id);
    auto written = writeManifest(tree, earlierManifest, manifest, files, directories);
    if (written && manifestFd.Close() != 0) written = util::Fail(std::strerror(errno));
    if (!written) {
      undo();
      return util::Fail(i18n::TranslateMessage(
          "Cannot write {{.FILE}}: {{.Error}}",
          {{"FILE", JoinBelow(destination, *manifestName)}, {"Error", written.error()}}));
    }
  }

  const Placement placement{.destination = destinationFd.get(),
                            .shown_destination = destination,
                            .earlier = earlier,
                            .manifest_name = manifestName,
                            .earlier_manifest = &earlierManifest,
                            .force = options.force,
                            .work = &work,
                            .new_tree = newTree,
                            .set_aside = Share(std::move(*oldFd)),
                            .files = &files,
                            .directories = &directories};
  if (auto placed = PlaceExtraction(placement, undo); !placed) {
    return std::unexpected(placed.error());
  }
  util::RemoveTreeAt(destinationFd.get(), work.name);
  work.guard.reset();
  if (!earlierManifest) return UnzipChanges{};
  return changesSince(*earlierManifest, files);
}

}  // namespace oxtel::plugin::archive
