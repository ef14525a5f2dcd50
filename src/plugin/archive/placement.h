// The move of a written tree into place: renames relative to directory
// handles, journalled so that a failure undoes them, done whole with
// the terminating signals held.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plugin/archive/manifest.h"
#include "plugin/archive/work_directory.h"
#include "util/os/error.h"
#include "util/os/file_names.h"
#include "util/os/handle.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// The renames done so far, so that a failure can undo them, latest first.
class Journal {
 public:
  // Renames `fromName` in `from` to `toName` in `to` (replacing what is
  // there), and notes it; the system's error when the rename fails.
  util::os::Status Rename(const SharedDirectory& from, const std::string& fromName,
                          const SharedDirectory& to, const std::string& toName);

  // Renames everything back, latest first, never over something that took
  // an old name meanwhile, and forgets it.
  void Undo();

 private:
  struct Move {
    SharedDirectory from;
    std::string fromName;
    SharedDirectory to;
    std::string toName;
  };
  std::vector<Move> moves_;
};

// Where replaced files are set aside: numbered names in one directory.
struct SetAside {
  SharedDirectory directory;
  std::size_t count = 0;
  // The next free name.
  std::string Next() { return std::to_string(count++); }
};

// Moves everything in `from` into `to` through `journal`: what `to` lacks is
// renamed into it whole, directories present in both are merged, and a file
// of the same name is set aside before the new one takes its place. A
// symbolic link in `to`, or a directory meeting a file, stops it.
// `relative` is the path of both below the destination, named
// `shownDestination` in messages. The renames made before a failure stay
// in the journal.
util::Status MoveInto(const SharedDirectory& from, const SharedDirectory& to,
                      const std::string& shownDestination, const std::string& relative,
                      Journal& journal, SetAside& aside);

// What one extraction moves into place, and where.
struct Placement {
  const util::os::Handle* destination = nullptr;  // the destination's directory
  std::string shown_destination;                  // ... as messages name it
  // The earlier extraction's name and manifest's file name (none without
  // an SDK name), and what that manifest recorded.
  std::optional<std::string> earlier;
  std::optional<std::string> manifest_name;
  const std::optional<Manifest>* earlier_manifest = nullptr;
  bool force = false;
  const WorkDirectory* work = nullptr;  // holding kWorkManifest when manifest_name is set
  SharedDirectory new_tree;             // the written tree, in the work directory
  SharedDirectory set_aside;            // its kWorkOld directory
  // The files and directories the new manifest lists.
  const std::unordered_map<std::string, ManifestFile>* files = nullptr;
  const std::unordered_set<std::string>* directories = nullptr;
  // The system's rules for names: what the earlier manifest lists in the
  // earlier extraction, in any spelling the rules take as its name, went
  // with it.
  util::os::NameRules names = {};
};

// Moves the extraction into place, with SIGINT, SIGTERM and SIGHUP held
// until it is done: the earlier extraction goes into the work directory
// whole (a symbolic link there as a link), then, unless `force`, the files
// the earlier manifest lists that the new one does not are set aside; the
// new tree moves in (MoveInto), the new manifest takes the old one's place,
// and the directories of the earlier manifest left empty are removed. A
// failing rename undoes the renames before it; `undo` then runs, the
// signals still held, and the failure is returned.
util::Status PlaceExtraction(const Placement& placement, const std::function<void()>& undo);

}  // namespace oxtel::plugin::archive
