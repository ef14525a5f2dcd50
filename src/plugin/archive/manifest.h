// The record that each extraction leaves beside the tree it unpacked, so
// that the next one can tell the program's own, untouched files from the
// user's.
//
// It lives in the destination as ".oxtel-sdk-<SDK name>.json", a name no
// archive can write there (top-level names starting with "." are refused).
// It is JSON: {"sdk_name", "platform", "job_id", "time" (UTC, e.g.
// "2025-01-04T20:55:00Z"), "paths": [{"path", "type": "directory"}, {"path",
// "type": "file", "size", "sha256", "modified"}, ...]}, every path relative
// to the destination, parents before what they hold; "modified" is the
// file's modification time in nanoseconds since the Unix epoch as it was
// written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/os/handle.h"
#include "util/result.h"

namespace oxtel::plugin::archive {

// The manifest's file name for the SDK `sdkName`.
std::string ManifestName(std::string_view sdkName);

struct ManifestFile {
  std::uint64_t size = 0;
  std::string sha256;         // 64 lower-case hexadecimal digits
  std::int64_t modified = 0;  // nanoseconds since the epoch; 0 when not recorded
};

// The directory holding `path` (a relative path of "/"-separated parts),
// opened part by part from the directory `root` without following symbolic
// links; `leaf` receives the last part. None when a part is missing or no
// directory.
std::optional<util::os::Handle> OpenParentOf(const util::os::Handle& root, std::string_view path,
                                             std::string& leaf);

// What an earlier extraction recorded.
struct Manifest {
  std::string sdk_name;
  std::string platform;
  std::string job_id;
  std::string time;
  std::vector<std::string> directories;  // parents before what they hold
  std::unordered_map<std::string, ManifestFile> files;
  // The manifest file's own modification time (os::FileInfo::modified).
  std::int64_t written = 0;
};

// The manifest `name` in the directory `directory`, read without following
// a symbolic link; none when there is no such file or it holds no manifest.
std::optional<Manifest> ReadManifest(const util::os::Handle& directory, const std::string& name);

// How the tree in `directory` differs from `manifest`: listed files that
// are missing, no regular file, or of other size or content ("removed",
// "changed"; a file of the recorded size and modification time, older than
// the manifest itself, is taken as unchanged without being read, so that an
// untouched tree costs one look per file and a file changed within the
// clock's step of the manifest is still read), listed directories that are missing ("removed"), and
// names in listed directories that the manifest does not list ("added"). Each is
// "<path> (<how>)"; `shown` holds the first `limit` of `total`.
struct Differences {
  std::vector<std::string> shown;
  std::size_t total = 0;
};
Differences CompareWithTree(const util::os::Handle& directory, const Manifest& manifest,
                            std::size_t limit);

// Writes a manifest as it goes into the open file `file` (which must outlive
// the writer), with the current time; paths come parents first. Failures
// are the system's text (util::os::Error's, in lower case).
class ManifestWriter {
 public:
  ManifestWriter(const util::os::Handle& file, std::string_view sdkName, std::string_view platform,
                 std::string_view jobID);
  util::Status Directory(std::string_view path);
  util::Status File(std::string_view path, std::uint64_t size, std::string_view sha256,
                    std::int64_t modified);
  // Writes the end; the file can then be committed.
  util::Status End();

 private:
  util::Status Flush(bool always);

  const util::os::Handle& file_;
  std::string buffer_;
  bool first_ = true;
};

}  // namespace oxtel::plugin::archive
