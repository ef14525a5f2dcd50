/*
 * Keeps the submitted jobs as one small JSON list on disk. Both the writing and the looking up go
 * through ReadRecords, which drops incomplete, expired and future-dated records, so expiry needs
 * no step of its own. Writers hold a lock file from before the read until after the write. Lookups
 * take no lock and rely on the file being replaced in one atomic step.
 */
#include "plugin/commands/job_records.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "host/common/file_helpers/file_helpers.h"
#include "util/json_decode.h"
#include "util/os/file_system.h"
#include "util/utf8.h"

namespace oxtel::plugin::commands {
namespace {

constexpr char kFileName[] = "Oxtel-sdk-gen-jobs.json";
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 20;
// Works together with kMaxFileBytes: 1,048,576 bytes over 500 records leaves about 2,097 bytes for
// each, indentation included.
constexpr std::size_t kMaxRecords = 500;
constexpr std::size_t kMaxIDLength = 128;

struct JobRecordFile {
  std::vector<JobRecord> Jobs;
};
constexpr auto JsonMembers(std::type_identity<JobRecordFile>) {
  return std::tuple{json::Bind("jobs", &JobRecordFile::Jobs)};
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Spelled out as ASCII ranges, so the locale has no say and the bytes of a multi-byte UTF-8
// character fail.
bool IsAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A record that can serve a resumed wait, of an age within the lifetime.
bool IsUsable(const JobRecord& record, std::int64_t now) {
  const std::int64_t lifetime =
      std::chrono::duration_cast<std::chrono::seconds>(kJobRecordLifetime).count();
  // The lifetime is 604,800 seconds: a record 604,799 seconds old still counts, one exactly
  // 604,800 old does not. A submission time later than `now` is refused too.
  return !record.ID.empty() && !record.URL.empty() && !record.Name.empty() &&
         !record.Platform.empty() && record.Submitted <= now && now - record.Submitted < lifetime;
}

// The usable records of the file; none when it is missing, too large or
// not a record file.
std::vector<JobRecord> ReadRecords(const std::string& path, std::int64_t now) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(util::Utf8Path(path), error);
  if (error || size > kMaxFileBytes) return {};
  auto text = host::file_helpers::ReadWholeFile(path);
  // Checked again on the text itself, since the file may have grown after its size was asked for.
  if (!text || text->size() > kMaxFileBytes) return {};
  JobRecordFile file;
  if (!json::DecodeJson(*text, file)) return {};
  std::vector<JobRecord> usable;
  for (JobRecord& record : file.Jobs) {
    if (IsUsable(record, now)) usable.push_back(std::move(record));
  }
  return usable;
}

}  // namespace

std::string JobRecordsPath(std::string_view tmpDir) {
  return host::file_helpers::JoinPath({tmpDir, kFileName});
}

bool IsValidJobID(std::string_view id) {
  // The test for empty comes first because front() needs at least one character.
  if (id.empty() || id.size() > kMaxIDLength || !IsAlphanumeric(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return IsAlphanumeric(c) || c == '.' || c == '_' || c == ':' || c == '-';
  });
}

util::Status RecordJob(const std::string& path, const JobRecord& record,
                       std::chrono::system_clock::time_point now) {
  // One run at a time reads, changes and writes the file, so that runs that
  // record at once each keep their record. The lock file stays, empty.
  util::os::FileSystem& files = util::os::Files();
  const auto lock = files.Open(path + ".lock", {.access = util::os::Access::kWrite,
                                                .create = true,
                                                .follow_link = false,
                                                .permissions = 0600});
  if (!lock) return util::Fail(util::os::PathFailure("open", path + ".lock", lock.error()));
  if (auto locked = files.Lock(*lock, util::os::LockWait::kWait); !locked) {
    return util::Fail(util::os::PathFailure("lock", path + ".lock", locked.error()));
  }
  // Must follow the lock: two runs that both read the old list would each write it back with only
  // their own addition.
  JobRecordFile file{ReadRecords(path, UnixSeconds(now))};
  std::erase_if(file.Jobs, [&](const JobRecord& kept) { return kept.ID == record.ID; });
  file.Jobs.push_back(record);
  // The newest last; the oldest go first when there are too many.
  std::stable_sort(file.Jobs.begin(), file.Jobs.end(), [](const JobRecord& a, const JobRecord& b) {
    // Being stable, the sort leaves the record just appended behind others of the same second, so
    // those are trimmed before it.
    return a.Submitted < b.Submitted;
  });
  if (file.Jobs.size() > kMaxRecords) {
    // With 501 records this erases just the first, the oldest.
    file.Jobs.erase(file.Jobs.begin(), file.Jobs.end() - static_cast<std::ptrdiff_t>(kMaxRecords));
  }
  return host::file_helpers::WriteFileAtomic(path, json::EncodeIndented(file, "  "), 0600);
}

std::optional<JobRecord> FindJob(const std::string& path, std::string_view id,
                                 std::chrono::system_clock::time_point now) {
  std::vector<JobRecord> records = ReadRecords(path, UnixSeconds(now));
  // Searched from the back, so the later one wins if a file holds an ID twice.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (record->ID == id) return std::move(*record);
  }
  return std::nullopt;
}

}  // namespace oxtel::plugin::commands
