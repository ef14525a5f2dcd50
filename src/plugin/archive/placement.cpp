/*
 * Puts a written tree into its destination by renames, each going through a Journal so that it can
 * be reversed. PlaceExtraction fixes the order: the earlier extraction goes out, files the new
 * archive dropped are set aside (unless `force`), MoveInto merges the new tree, and the manifest
 * follows. A failed rename in these steps reverses the journal. Directories are removed only
 * afterwards, because the journal cannot bring back a removal.
 */
#include "plugin/archive/placement.h"

#include <algorithm>
#include <functional>

#include "plugin/archive/failures.h"
#include "plugin/archive/paths.h"
#include "plugin/archive/portable_names.h"
#include "util/os/file_system.h"
#include "util/os/signal_cleanup.h"

namespace oxtel::plugin::archive {

namespace os = util::os;

os::Status Journal::Rename(const SharedDirectory& from, const std::string& fromName,
                           const SharedDirectory& to, const std::string& toName) {
  if (auto renamed = os::Files().RenameAt(*from, fromName, *to, toName, os::RenameMode::kReplace);
      !renamed) {
    return renamed;
  }
  // Noted only after success, so Undo never reverses a rename that did not happen. The entry
  // shares both handles, which Undo needs after MoveInto has returned.
  moves_.push_back({from, fromName, to, toName});
  return {};
}

void Journal::Undo() {
  // The order matters for a replaced file: "a" went to "0" in the set-aside directory, then the
  // new "a" came in. Going backwards moves the new "a" out first, which frees the name for "0";
  // forwards, kNoReplace would refuse to put the old file back.
  for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
    (void)os::Files().RenameAt(*move->to, move->toName, *move->from, move->fromName,
                               os::RenameMode::kNoReplace);
  }
  moves_.clear();
}

util::Status MoveInto(const SharedDirectory& from, const SharedDirectory& to,
                      const std::string& shownDestination, const std::string& relative,
                      Journal& journal, SetAside& aside) {
  os::FileSystem& files = os::Files();
  // The names are read before the first rename, so taking entries out of `from` does not disturb
  // the loop.
  OXTEL_TRY_ASSIGN(auto names, NamesIn(*from, JoinBelow(shownDestination, relative)));
  for (const std::string& name : names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const std::string shown = JoinBelow(shownDestination, path);
    const auto source = files.StatAt(*from, name, os::Links::kDoNotFollow);
    if (!source) return WriteFailure(shown, source.error());
    const auto target = files.StatAt(*to, name, os::Links::kDoNotFollow);
    if (!target) {
      // Only a missing target leaves the name free. After any other error something may be there,
      // and Journal::Rename would replace it.
      if (target.error().kind != os::ErrorKind::kNotFound) {
        return WriteFailure(shown, target.error());
      }
      if (auto renamed = journal.Rename(from, name, to, name); !renamed) {
        return WriteFailure(shown, renamed.error());
      }
      continue;
    }
    // Checked before the types are compared: a link is not a directory, so a file arriving at its
    // name would otherwise set it aside and take its place.
    if (target->type == os::FileType::kSymbolicLink) {
      return WriteFailure(shown, os::ErrorOfKind(os::ErrorKind::kCrossesLink));
    }
    const bool sourceIsDirectory = source->type == os::FileType::kDirectory;
    if (sourceIsDirectory != (target->type == os::FileType::kDirectory)) {
      return WriteFailure(shown, os::ErrorOfKind(sourceIsDirectory ? os::ErrorKind::kNotADirectory
                                                                   : os::ErrorKind::kIsADirectory));
    }
    if (!sourceIsDirectory) {
      // The old file leaves first, since renaming the new one straight over it would leave Undo
      // nothing to restore.
      auto renamed = journal.Rename(to, name, aside.directory, aside.Next());
      if (renamed) renamed = journal.Rename(from, name, to, name);
      if (!renamed) return WriteFailure(shown, renamed.error());
      continue;
    }
    auto inner = OpenDirectoryIn(*from, name);
    if (!inner) return WriteFailure(shown, inner.error());
    auto outer = OpenDirectoryIn(*to, name);
    if (!outer) return WriteFailure(shown, outer.error());
    if (auto moved = MoveInto(Share(std::move(*inner)), Share(std::move(*outer)), shownDestination,
                              path, journal, aside);
        !moved) {
      return moved;
    }
  }
  return {};
}

util::Status PlaceExtraction(const Placement& placement, const std::function<void()>& undo) {
  // The renames are done whole: a terminating signal waits for their end.
  const util::os::HoldTerminatingSignals hold;
  const os::Handle& destinationDirectory = *placement.destination;
  const std::string& destination = placement.shown_destination;
  const std::optional<std::string>& earlier = placement.earlier;
  const std::optional<std::string>& manifestName = placement.manifest_name;
  const std::optional<Manifest>& earlierManifest = *placement.earlier_manifest;
  const WorkDirectory& work = *placement.work;
  // Without a copy the renames below fail, and are undone.
  auto copy = os::Files().Duplicate(destinationDirectory);
  const SharedDirectory destinationShared = Share(copy ? std::move(*copy) : os::Handle());
  Journal journal;
  // One counter serves the dropped files, MoveInto and the manifest: a second count from 0 would
  // make Journal::Rename replace a file already set aside.
  SetAside aside{placement.set_aside};
  const auto fail = [&](const std::string& shown, const os::Error& error) {
    journal.Undo();
    return WriteFailure(shown, error);
  };
  if (earlier && Exists(destinationDirectory, *earlier)) {
    if (auto renamed = journal.Rename(destinationShared, *earlier, work.directory, kWorkEarlier);
        !renamed) {
      journal.Undo();
      undo();
      return RemoveFailure(JoinBelow(destination, *earlier), renamed.error());
    }
  }
  // The earlier manifest's own files that the archive no longer has go
  // too, unless the destination was taken as it is.
  std::vector<std::string> emptied;
  if (earlierManifest && !placement.force) {
    for (const auto& [path, file] : earlierManifest->files) {
      // Paths still in the archive are left to MoveInto, and those in the earlier extraction went
      // with it: with `earlier` "sdk", "sdk/bin/a" is skipped.
      if (placement.files->contains(path) || (earlier && LiesIn(path, *earlier, placement.names))) {
        continue;
      }
      std::string leaf;
      auto parent = OpenParentOf(destinationDirectory, path, leaf);
      // A parent that cannot be opened counts as not found, whatever the cause, and fails the
      // placement like a failed rename.
      const os::Status renamed =
          parent ? journal.Rename(Share(std::move(*parent)), leaf, aside.directory, aside.Next())
                 : os::Status(os::Fail(os::ErrorOfKind(os::ErrorKind::kNotFound)));
      if (!renamed) {
        auto failed = fail(JoinBelow(destination, path), renamed.error());
        undo();
        return failed;
      }
    }
    for (const std::string& path : earlierManifest->directories) {
      if (!placement.directories->contains(path) &&
          !(earlier && LiesIn(path, *earlier, placement.names))) {
        emptied.push_back(path);
      }
    }
  }
  if (auto moved = MoveInto(placement.new_tree, destinationShared, destination, "", journal, aside);
      !moved) {
    journal.Undo();
    undo();
    return moved;
  }
  if (manifestName) {
    os::Status renamed;
    if (Exists(destinationDirectory, *manifestName)) {
      renamed = journal.Rename(destinationShared, *manifestName, aside.directory, aside.Next());
    }
    if (renamed) {
      renamed = journal.Rename(work.directory, kWorkManifest, destinationShared, *manifestName);
    }
    if (!renamed) {
      auto failed = fail(JoinBelow(destination, *manifestName), renamed.error());
      undo();
      return failed;
    }
  }
  // Directories of the earlier manifest left empty, innermost first.
  std::sort(emptied.begin(), emptied.end(), std::greater<>());
  // Descending order puts "a/b" before "a", as a path sorts after its own prefix, so a parent is
  // tried once its children are gone.
  for (const std::string& path : emptied) {
    std::string leaf;
    if (auto parent = OpenParentOf(destinationDirectory, path, leaf)) {
      (void)os::Files().RemoveAt(*parent, leaf, true);
    }
  }
  return {};
}

}  // namespace oxtel::plugin::archive
