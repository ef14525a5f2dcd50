/*
 * Streams a download into a temporary file under a byte limit and decides for each answer whether
 * its body continues the bytes held or starts afresh. AskForTheRest runs before a repeated Send
 * and records the offset requested; Continue compares that offset, the Content-Range and the
 * validator with what the first answer left behind. The limit is tested on the announced length
 * and again on the bytes that arrive, since the length may be unknown.
 */
#include "host/common/http/download_file.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "util/strings.h"

namespace oxtel::host::http {
namespace {

// Picks the largest unit that divides the count exactly, so nothing is rounded: 1610612736 gives
// "1536 MiB" and 1500 gives "1500 bytes". Zero would divide evenly too and is kept out, or it
// would read "0 GiB".
std::string Amount(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  if (bytes != 0 && bytes % (kKiB * kKiB * kKiB) == 0) {
    return std::to_string(bytes / (kKiB * kKiB * kKiB)) + " GiB";
  }
  if (bytes != 0 && bytes % (kKiB * kKiB) == 0)
    return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

file_helpers::AtomicFile::Options DownloadOptions(const std::string& target) {
  return {.tag = "part",
          .mode = 0644,
          .sync = false,
          .describe = [target](std::string_view, const util::os::Error& error) {
            return "cannot write " + util::Quote(target) + ": " + error.text;
          }};
}

}  // namespace

std::string DownloadTooLarge(std::uint64_t limit) {
  return "the download is larger than " + Amount(limit);
}

DownloadFile::DownloadFile(std::string target, std::uint64_t max_bytes)
    : max_bytes_(max_bytes), file_(target, DownloadOptions(target)) {}

util::Status DownloadFile::Open(std::uint64_t announced) {
  if (announced > max_bytes_)
    return util::Fail(util::ErrorKind::kTooLarge, DownloadTooLarge(max_bytes_));
  return file_.Open();
}

util::Status DownloadFile::Write(const char* data, std::size_t size) {
  // written_ never exceeds max_bytes_, so this subtraction cannot wrap, whereas written_ + size
  // could.
  if (size > max_bytes_ - written_)
    return util::Fail(util::ErrorKind::kTooLarge, DownloadTooLarge(max_bytes_));
  written_ += size;
  return file_.Write(std::string_view(data, size));
}

util::Status DownloadFile::Commit(
    const std::function<util::Status(const std::string& path)>& check) {
  return file_.Commit(check);
}

namespace {

// A Content-Range value "bytes 100-199/200".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length = 0;
};

// The decimal number at the front of `text`, taken off it; nullopt when
// there is none or it is beyond any file.
std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    // Tested before the multiplication: 2^60 times ten plus nine still fits in 64 bits, so no
    // further digit can wrap the value.
    if (value > (std::uint64_t{1} << 60)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// nullopt when `value` is not of that form (an unknown length "*" included)
// or its positions are out of order.
std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = util::TrimSpace(value);
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto first = TakeNumber(value);
  if (!first || !value.starts_with('-')) return std::nullopt;
  value.remove_prefix(1);
  const auto last = TakeNumber(value);
  if (!last || !value.starts_with('/')) return std::nullopt;
  value.remove_prefix(1);
  const auto length = TakeNumber(value);
  // Requires first <= last < length and nothing after the length: "bytes 100-199/200" passes,
  // "bytes 100-200/200" does not. Continue relies on this order when it computes last + 1 and last
  // - first + 1.
  if (!length || !value.empty() || *first > *last || *last >= *length) return std::nullopt;
  return ContentRange{*first, *last, *length};
}

}  // namespace

void PartialDownload::AskForTheRest(std::vector<Header>& headers) {
  // Cleared first, so that an offset left from an earlier Send cannot make a 206 to a request
  // without a Range look asked for.
  asked_from.reset();
  if (!Resumable()) return;
  asked_from = written();
  headers.push_back({"Range", "bytes=" + std::to_string(written()) + "-"});
  headers.push_back({"If-Range", Validator()});
}

util::Result<DownloadFile*> PartialDownload::Continue(const std::vector<Header>& headers,
                                                      long answer, std::uint64_t announced,
                                                      const std::string& target,
                                                      std::uint64_t max_bytes) {
  if (written() > 0 && answer == 206) {
    const std::uint64_t held = written();
    const auto refuse = [this](std::string cause) {
      // Dropping the file brings written() back to 0, so the next AskForTheRest adds no Range and
      // the download starts over.
      file.reset();
      return util::Fail(std::move(cause));
    };
    if (asked_from != held) {
      return refuse(
          "the download was answered with part of the file (206) to a request that "
          "asked for no range");
    }
    const std::string value = HeaderValue(headers, "Content-Range");
    const auto range = ParseContentRange(value);
    if (!range || range->first != held) {
      return refuse("the resumed download did not continue at byte " + std::to_string(held) +
                    " (Content-Range " + util::Quote(value) + ")");
    }
    const bool same_version =
        etag.empty() ? util::TrimSpace(HeaderValue(headers, "Last-Modified")) == last_modified
                     : util::TrimSpace(HeaderValue(headers, "ETag")) == etag;
    if (!same_version) {
      return refuse("the resumed download was answered with another version of the file");
    }
    // With 100 bytes held of a 200-byte file, "bytes 100-199/200" with 100 bytes announced passes.
    // A total or announced length of 0 is unknown and skips its comparison.
    if (range->last + 1 != range->length || (total != 0 && range->length != total) ||
        (announced != 0 && announced != range->last - range->first + 1)) {
      return refuse("the resumed download's Content-Range " + util::Quote(value) +
                    " is not the rest of the file");
    }
    resumed = true;
    return &*file;
  }
  // Unlike a refused 206, this keeps the bytes held, so a later Send may still ask for the rest.
  if (written() > 0 && answer != 200) {
    return util::Fail("the resumed download was answered with status " + std::to_string(answer));
  }
  // Reached by a first answer and by a 200 to a resumed one; that body starts at byte 0, so
  // earlier bytes must go.
  file.reset();
  file.emplace(target, max_bytes);
  status = answer;
  total = announced;
  resumed = false;
  accepts_ranges =
      util::EqualFoldAscii(util::TrimSpace(HeaderValue(headers, "Accept-Ranges")), "bytes");
  const std::string tag(util::TrimSpace(HeaderValue(headers, "ETag")));
  // A weak tag such as W/"abc" does not begin with a quote and is dropped, as it does not promise
  // identical bytes; Validator() then falls back to last_modified.
  etag = tag.starts_with("\"") ? tag : "";
  last_modified = std::string(util::TrimSpace(HeaderValue(headers, "Last-Modified")));
  OXTEL_TRY(file->Open(announced));
  return &*file;
}

}  // namespace oxtel::host::http
