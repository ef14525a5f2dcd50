/*
 * Reads the directory of a zip archive and turns it into a checked list of entries, refusing the
 * whole archive at the first entry that breaks a rule. Each entry gets its type and permission
 * bits from its name and attributes, has its path split and tested, and is then placed part by
 * part in the path tree, where entries share the nodes of common directories. Running totals of
 * declared sizes and path bytes bound what an extraction may produce. After a failure the tree
 * keeps the entries placed so far.
 */
#include "plugin/archive/entry_plan.h"

#include <algorithm>

#include "plugin/archive/failures.h"
#include "plugin/archive/paths.h"
#include "plugin/archive/portable_names.h"
#include "plugin/i18n/i18n.h"

namespace oxtel::plugin::archive {

using i18n::T;

namespace {

// Entry names of this many bytes or more are refused (directories excepted).
constexpr std::size_t kMaxNameBytes = 150;
// The MS-DOS attribute bit of a directory.
constexpr zip_uint32_t kDosDirectory = 0x10;
// The file type bits of a Unix mode as archives record it, and their value
// for a directory.
constexpr unsigned kUnixTypeMask = 0170000;
constexpr unsigned kUnixDirectory = 0040000;
// The sizes an archive declares for its entries may add up to this many
// bytes at most, and to at most kMaxExpansion times the archive's own size.
constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{4} << 30;
constexpr std::uint64_t kMaxExpansion = 200;
// Entries deeper than this many levels are refused.
constexpr std::size_t kMaxDepth = 256;
// The paths of all files and directories the archive makes, written out
// whole (as the manifest lists them), may add up to this many bytes.
constexpr std::uint64_t kMaxPathBytes = std::uint64_t{16} << 20;

Failure outsideDestination(const std::string& name) {
  return util::Fail(i18n::TranslateMessage("{{.FILE}} points outside the destination directory",
                                           {{"FILE", name}}));
}

Failure hiddenTopLevel(const std::string& name) {
  return util::Fail(
      T("{{.FILE}} is refused: names at the top of an archive may not start with \".\"",
        {{"FILE", name}}));
}

Failure tooLarge(const std::string& archive, std::uint64_t declared, std::uint64_t limit) {
  return util::Fail(
      T("The archive {{.FILE}} would unpack to {{.SIZE}} bytes, more than the {{.LIMIT}} bytes "
        "allowed",
        {{"FILE", archive}, {"SIZE", std::to_string(declared)}, {"LIMIT", std::to_string(limit)}}));
}

Failure tooManyPathBytes(const std::string& archive, std::uint64_t bytes) {
  return util::Fail(
      T("The archive {{.FILE}} holds paths of {{.SIZE}} bytes in all, more than the {{.LIMIT}} "
        "bytes allowed",
        {{"FILE", archive},
         {"SIZE", std::to_string(bytes)},
         {"LIMIT", std::to_string(kMaxPathBytes)}}));
}

Failure tooDeep(const std::string& name, std::size_t depth) {
  // The name as far as it stays readable.
  constexpr std::size_t kShown = 120;
  std::string shown = name;
  if (shown.size() > kShown) {
    // Steps back over UTF-8 continuation bytes so that no character is cut in half: if byte 120 is
    // the second byte of a character that starts at 119, the name is cut at 119. Reading at the
    // cut is in range because the name is longer than 120 bytes.
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return util::Fail(
      T("{{.FILE}} lies {{.DEPTH}} levels deep; at most {{.LIMIT}} are allowed",
        {{"FILE", shown}, {"DEPTH", std::to_string(depth)}, {"LIMIT", std::to_string(kMaxDepth)}}));
}

// Directory or not, and the permission bits for a file (see Entry).
void readAttributes(zip_t* archive, Entry& entry) {
  // A trailing separator makes a directory whatever the attributes say; they can add that verdict
  // below but not take it back.
  entry.directory = entry.name.ends_with('/') || entry.name.ends_with('\\');
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Without attributes the verdict from the name stands and the mode keeps its default.
  if (zip_file_get_external_attributes(archive, entry.index, 0, &system, &attributes) != 0) return;
  if (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) {
    // The upper 16 bits hold the Unix mode. 0x81A40000 gives 0100644: the type bits 0100000 are
    // not a directory's, and the permissions are 0644.
    const unsigned unixMode = attributes >> 16;
    if ((unixMode & kUnixTypeMask) == kUnixDirectory) entry.directory = true;
    // An archive that records no permission bits leaves the default in place, as a mode of 0 would
    // make the file unreadable. The mask also drops set-user-ID, set-group-ID and sticky bits.
    if ((unixMode & 0777) != 0) entry.mode = unixMode & 0777;
  } else if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS ||
             system == ZIP_OPSYS_VFAT) {
    if ((attributes & kDosDirectory) != 0) entry.directory = true;
  }
}

}  // namespace

util::Result<std::vector<Entry>> PlanEntries(zip_t* archive, const std::string& zipFilename,
                                             std::uint64_t archiveBytes, PathTree& tree,
                                             const util::os::NameRules& rules) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return ReadFailure(zipFilename, zip_strerror(archive));
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::uint64_t declared = 0;
  FoldedSiblings siblings(rules);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    // Asks for the name's bytes as stored, without libzip converting their encoding.
    const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (rawName == nullptr) return ReadFailure(zipFilename, zip_strerror(archive));
    Entry entry;
    entry.index = index;
    entry.name = rawName;
    readAttributes(archive, entry);
    if (StartsAtDrive(entry.name, rules)) return outsideDestination(entry.name);
    auto parts = EntryRelativeParts(entry.name);
    // A directory entry may come down to no parts at all and then stands for the destination
    // itself, node 0; a file needs a name.
    if (!parts || (!entry.directory && parts->empty())) return outsideDestination(entry.name);
    if (parts->size() > kMaxDepth) return tooDeep(entry.name, parts->size());
    // Only the first part is tested: sdk/.gitignore passes, .git/config does not.
    if (!parts->empty() && parts->front().starts_with('.')) return hiddenTopLevel(entry.name);
    if (auto portable = CheckParts(entry.name, *parts, rules); !portable) {
      return std::unexpected(std::move(portable).error());
    }
    if (!entry.directory) {
      // Counts the bytes of the whole path, not of its last part: 149 pass, 150 are refused.
      if (entry.name.size() >= kMaxNameBytes) {
        return util::Fail(T("{{.FILE}} name is too long", {{"FILE", entry.name}}));
      }
      // Opened only to learn now, rather than halfway through an extraction, that libzip cannot
      // read the entry, for instance because its compression method is not supported.
      const EntryData data(zip_fopen_index(archive, index, 0));
      if (!data) return ReadFailure(zipFilename, zip_strerror(archive));
    }
    zip_stat_t recorded;
    zip_stat_init(&recorded);
    if (zip_stat_index(archive, index, 0, &recorded) != 0) {
      return ReadFailure(zipFilename, zip_strerror(archive));
    }
    // libzip flags which fields it could fill in; without a size the total below would mean
    // nothing.
    if ((recorded.valid & ZIP_STAT_SIZE) == 0) {
      return ReadFailure(zipFilename, ZipErrorText(ZIP_ER_INCONS));
    }
    entry.size = recorded.size;
    // Stops at the largest value instead of wrapping round to a small sum that would pass the
    // limit. Once there it stays there.
    declared = recorded.size > UINT64_MAX - declared ? UINT64_MAX : declared + recorded.size;
    std::uint32_t node = 0;
    // The index this entry will have in `entries`, since it is appended only at the end of the
    // round.
    const auto entryNumber = static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 0; i < parts->size(); ++i) {
      const std::uint32_t parent = node;
      const std::size_t known = tree.size();
      node = tree.Child(parent, (*parts)[i], entryNumber);
      // Growth of the tree shows that the part is new. Only new nodes are compared with their
      // siblings, so lib/a and lib/b share lib, while Lib/c is refused where the rules take both
      // spellings as one.
      if (tree.size() > known) {
        if (const auto other = siblings.Add(parent, (*parts)[i], node)) {
          return SameFileAs(entry.name, tree.Path(node), tree.Path(*other));
        }
      }
      // Parts before the last are directories even when the archive has no entry of their own for
      // them.
      if (i + 1 < parts->size()) tree[node].directory = true;
    }
    // Tested after each entry, so an archive with endless long paths is stopped before the tree
    // grows much past the limit.
    if (tree.path_bytes() > kMaxPathBytes) return tooManyPathBytes(zipFilename, tree.path_bytes());
    entry.node = node;
    if (entry.directory) {
      tree[node].directory = true;
    } else {
      tree[node].file = true;
    }
    entries.push_back(std::move(entry));
  }
  // The division comes first so that the product cannot overflow. An archive of 1 MiB may declare
  // 200 MiB; from 21474837 bytes on, the flat 4 GiB applies.
  const std::uint64_t limit = archiveBytes > kMaxTotalBytes / kMaxExpansion
                                  ? kMaxTotalBytes
                                  : std::min(kMaxTotalBytes, archiveBytes * kMaxExpansion);
  if (declared > limit) return tooLarge(zipFilename, declared, limit);
  return entries;
}

}  // namespace oxtel::plugin::archive
