/*
 * Streams a download into a temporary file under a byte limit and decides whether a new answer
 * continues that file or starts another. PartialDownload::Continue hands out the DownloadFile that
 * body bytes go to, opening it when it is new; Write counts the bytes, and that count is what a
 * resumed answer's Content-Range is checked against. Commit must come last, after the whole body
 * was written.
 */
#include "sdk/common/http/download_file.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "util/strings.h"

namespace oxtel::sdk::http {
namespace {

// Only exact multiples get a larger unit: 4294967296 gives "4 GiB", but 1536 gives "1536 bytes".
// Zero is excluded because it divides evenly by everything and would read "0 GiB".
std::string Amount(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  if (bytes != 0 && bytes % (kKiB * kKiB * kKiB) == 0) {
    return std::to_string(bytes / (kKiB * kKiB * kKiB)) + " GiB";
  }
  if (bytes != 0 && bytes % (kKiB * kKiB) == 0)
    return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// The callback captures `target` by value because it outlives this call, and it ignores the path
// it is given so that errors name the target.
file_helpers::AtomicFile::Options DownloadOptions(const std::string& target) {
  return {.tag = "part",
          .mode = 0644,
          .sync = false,
          .describe = [target](std::string_view, int error_number) {
            return "cannot write " + util::Quote(target) + ": " +
                   file_helpers::SystemErrorText(error_number);
          }};
}

}  // namespace

std::string DownloadTooLarge(std::uint64_t limit) {
  return "the download is larger than " + Amount(limit);
}

DownloadFile::DownloadFile(std::string target, std::uint64_t max_bytes)
    : max_bytes_(max_bytes), file_(target, DownloadOptions(target)) {}

util::Status DownloadFile::Open(std::uint64_t announced) {
  if (announced > max_bytes_) return util::Fail(DownloadTooLarge(max_bytes_));
  return file_.Open();
}

util::Status DownloadFile::Write(const char* data, std::size_t size) {
  // Subtracting cannot wrap, since written_ never exceeds max_bytes_, while adding `size` could.
  // With a limit of 100 and 90 written, 10 more bytes pass and 11 fail.
  if (size > max_bytes_ - written_) return util::Fail(DownloadTooLarge(max_bytes_));
  written_ += size;
  return file_.Write(std::string_view(data, size));
}

util::Status DownloadFile::Commit(
    const std::function<util::Status(const std::string& path)>& check) {
  return file_.Commit(check);
}

namespace {

// The first byte position of a Content-Range value "bytes 100-199/200";
// nullopt when it is not of that form.
std::optional<std::uint64_t> RangeStart(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  std::uint64_t start = 0;
  std::size_t digits = 0;
  for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
    // Up to 2^60, ten times the value plus a digit still fits in 64 bits.
    if (start > (std::uint64_t{1} << 60)) return std::nullopt;
    start = start * 10 + static_cast<std::uint64_t>(value[digits] - '0');
  }
  if (digits == 0 || digits >= value.size() || value[digits] != '-') return std::nullopt;
  return start;
}

}  // namespace

util::Result<DownloadFile*> PartialDownload::Continue(const std::vector<Header>& headers,
                                                      long answer, std::uint64_t announced,
                                                      const std::string& target,
                                                      std::uint64_t max_bytes) {
  if (written() > 0 && answer == 206) {
    const std::string range = HeaderValue(headers, "Content-Range");
    // A missing or malformed header gives nullopt, which equals no number, so it fails here too.
    if (RangeStart(range) != written()) {
      return util::Fail("the resumed download did not continue at byte " +
                        std::to_string(written()) + " (Content-Range " + util::Quote(range) + ")");
    }
    // The status and validators stay those of the answer that began the file.
    resumed = true;
    return &*file;
  }
  if (written() > 0 && answer != 200) {
    return util::Fail("the resumed download was answered with status " + std::to_string(answer));
  }
  file.reset();
  file.emplace(target, max_bytes);
  status = answer;
  resumed = false;
  accepts_ranges =
      util::EqualFoldAscii(util::TrimSpace(HeaderValue(headers, "Accept-Ranges")), "bytes");
  const std::string tag(util::TrimSpace(HeaderValue(headers, "ETag")));
  // A weak tag starts with W/ rather than a quote, so W/"abc" is stored as "".
  etag = tag.starts_with("\"") ? tag : "";
  last_modified = std::string(util::TrimSpace(HeaderValue(headers, "Last-Modified")));
  // After a failure `file` is set but holds no bytes, so Resumable() is false.
  if (auto opened = file->Open(announced); !opened) return util::Fail(std::move(opened.error()));
  return &*file;
}

}  // namespace oxtel::sdk::http
