#include "plugin/archive/placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "plugin/archive/failures.h"
#include "plugin/archive/paths.h"
#include "util/signal_cleanup.h"

namespace oxtel::plugin::archive {

using sdk::file_helpers::FileDescriptor;
using sdk::file_helpers::OpenDirectoryAt;

bool Journal::Rename(const SharedDirectory& from, const std::string& fromName,
                     const SharedDirectory& to, const std::string& toName) {
  if (::renameat(from->get(), fromName.c_str(), to->get(), toName.c_str()) != 0) return false;
  moves_.push_back({from, fromName, to, toName});
  return true;
}

void Journal::Undo() {
  for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
    ::renameat2(move->to->get(), move->toName.c_str(), move->from->get(), move->fromName.c_str(),
                RENAME_NOREPLACE);
  }
  moves_.clear();
}

util::Status MoveInto(const SharedDirectory& from, const SharedDirectory& to,
                      const std::string& shownDestination, const std::string& relative,
                      Journal& journal, SetAside& aside) {
  auto names = NamesIn(from->get(), JoinBelow(shownDestination, relative));
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const std::string shown = JoinBelow(shownDestination, path);
    struct stat source {};
    if (::fstatat(from->get(), name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
      return WriteFailure(shown, errno);
    }
    struct stat target {};
    if (::fstatat(to->get(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return WriteFailure(shown, errno);
      if (!journal.Rename(from, name, to, name)) return WriteFailure(shown, errno);
      continue;
    }
    if (S_ISLNK(target.st_mode)) return WriteFailure(shown, ELOOP);
    if (S_ISDIR(source.st_mode) != S_ISDIR(target.st_mode)) {
      return WriteFailure(shown, S_ISDIR(source.st_mode) ? ENOTDIR : EISDIR);
    }
    if (!S_ISDIR(source.st_mode)) {
      if (!journal.Rename(to, name, aside.directory, aside.Next()) ||
          !journal.Rename(from, name, to, name)) {
        return WriteFailure(shown, errno);
      }
      continue;
    }
    auto inner = OpenDirectoryAt(from->get(), name);
    if (!inner) return WriteFailure(shown, inner.error());
    auto outer = OpenDirectoryAt(to->get(), name);
    if (!outer) return WriteFailure(shown, outer.error() == ELOOP ? ENOTDIR : outer.error());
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
  const util::HoldTerminatingSignals hold;
  const int destinationFd = placement.destination;
  const std::string& destination = placement.shown_destination;
  const std::optional<std::string>& earlier = placement.earlier;
  const std::optional<std::string>& manifestName = placement.manifest_name;
  const std::optional<Manifest>& earlierManifest = *placement.earlier_manifest;
  const WorkDirectory& work = *placement.work;
  const SharedDirectory destinationShared =
      Share(FileDescriptor(::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0)));
  Journal journal;
  SetAside aside{placement.set_aside};
  const auto fail = [&](const std::string& shown, int error) {
    journal.Undo();
    return WriteFailure(shown, error);
  };
  if (earlier && Exists(destinationFd, *earlier) &&
      !journal.Rename(destinationShared, *earlier, work.fd, kWorkEarlier)) {
    const int error = errno;
    journal.Undo();
    undo();
    return RemoveFailure(JoinBelow(destination, *earlier), error);
  }
  // The earlier manifest's own files that the archive no longer has go
  // too, unless the destination was taken as it is.
  std::vector<std::string> emptied;
  if (earlierManifest && !placement.force) {
    for (const auto& [path, file] : earlierManifest->files) {
      if (placement.files->contains(path) || (earlier && path.starts_with(*earlier + "/"))) {
        continue;
      }
      std::string leaf;
      auto parent = OpenParentOf(destinationFd, path, leaf);
      if (!parent ||
          !journal.Rename(Share(std::move(*parent)), leaf, aside.directory, aside.Next())) {
        const int error = parent ? errno : ENOENT;
        auto failed = fail(JoinBelow(destination, path), error);
        undo();
        return failed;
      }
    }
    for (const std::string& path : earlierManifest->directories) {
      if (!placement.directories->contains(path) &&
          !(earlier && path.starts_with(*earlier + "/")) && path != earlier) {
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
    if ((Exists(destinationFd, *manifestName) &&
         !journal.Rename(destinationShared, *manifestName, aside.directory, aside.Next())) ||
        !journal.Rename(work.fd, kWorkManifest, destinationShared, *manifestName)) {
      auto failed = fail(JoinBelow(destination, *manifestName), errno);
      undo();
      return failed;
    }
  }
  // Directories of the earlier manifest left empty, innermost first.
  std::sort(emptied.begin(), emptied.end(), std::greater<>());
  for (const std::string& path : emptied) {
    std::string leaf;
    if (auto parent = OpenParentOf(destinationFd, path, leaf)) {
      ::unlinkat(parent->get(), leaf.c_str(), AT_REMOVEDIR);
    }
  }
  return {};
}

}  // namespace oxtel::plugin::archive
