// The submissions `generate` remembers, so that a wait cut short can be taken
// up again with --job: one small record per job (its ID, the download URL
// the service's answer named, the SDK's name and platform, when it was
// submitted) in one file of the host's tmp directory. The file keeps no
// token. Records older than a week are dropped whenever the file is written
// and never found.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "util/json_record.h"
#include "util/result.h"

namespace oxtel::plugin::commands {

struct JobRecord {
  std::string ID;
  std::string URL;
  std::string Name;
  std::string Platform;
  std::int64_t Submitted = 0;  // seconds since the Unix epoch
};
constexpr auto JsonMembers(std::type_identity<JobRecord>) {
  using R = JobRecord;
  return std::tuple{json::Bind("id", &R::ID), json::Bind("url", &R::URL),
                    json::Bind("name", &R::Name), json::Bind("platform", &R::Platform),
                    json::Bind("submitted", &R::Submitted)};
}

// How long a record is kept.
inline constexpr std::chrono::hours kJobRecordLifetime{24 * 7};

// The record file inside the tmp directory `tmpDir`.
std::string JobRecordsPath(std::string_view tmpDir);

// Whether `id` may name a job on the command line: 1 to 128 ASCII letters,
// digits, '.', '_', ':' and '-', the first a letter or digit. Such an ID
// needs no quoting in a shell and is never taken for an option. IDs are
// looked up inside the file, never made part of a path.
bool IsValidJobID(std::string_view id);

// Adds `record` to the file at `path` (replacing an earlier record of the
// same ID), drops the records older than kJobRecordLifetime before `now`
// and keeps the newest 500, then writes the file in one atomic step (mode
// 0600 when it is new; its directory must exist), holding a lock on
// "<path>.lock" meanwhile so that runs that record at once each keep their
// record. A file that is missing,
// larger than 1 MiB or not a record file counts as empty. The error is the
// file system's text.
util::Status RecordJob(const std::string& path, const JobRecord& record,
                       std::chrono::system_clock::time_point now);

// The record of job `id` in the file at `path` that is younger than
// kJobRecordLifetime at `now`; nothing when there is none, or the file is
// missing or no record file. A record whose ID, URL, name or platform is
// empty is never found; the caller checks the name and platform further.
std::optional<JobRecord> FindJob(const std::string& path, std::string_view id,
                                 std::chrono::system_clock::time_point now);

}  // namespace oxtel::plugin::commands
