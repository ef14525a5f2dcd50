#include "sdk/common/http/download_file.h"

#include <string_view>
#include <utility>

#include "util/strings.h"

namespace oxtel::sdk::http {
namespace {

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
  if (size > max_bytes_ - written_) return util::Fail(DownloadTooLarge(max_bytes_));
  written_ += size;
  return file_.Write(std::string_view(data, size));
}

util::Status DownloadFile::Commit(
    const std::function<util::Status(const std::string& path)>& check) {
  return file_.Commit(check);
}

}  // namespace oxtel::sdk::http
