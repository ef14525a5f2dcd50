#include "sdk/common/http/download_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

#include "sdk/common/file_helpers/file_helpers.h"
#include "util/strings.h"

namespace oxtel::sdk::http {
namespace {

// The part of the target's name that goes into the temporary name: a name
// near the system's limit of 255 bytes still leaves room for the rest.
constexpr std::size_t kMaxNameInTemporary = 200;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ".<name>.part-": the temporary names of one target, before the six
// characters mkostemp chooses.
std::string TemporaryStem(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  // Appended rather than "." + ...: g++ 12 at -O3 warns (-Wrestrict) about
  // the inlined insertion at the front.
  std::string stem = ".";
  stem += std::string_view(name).substr(0, kMaxNameInTemporary);
  stem += ".part-";
  return stem;
}

// Removes the temporary files of a target that no process holds: their
// writer died (SIGKILL, a crash, a power cut) before it could remove them.
// A name that meanwhile leads to another file is left alone.
void RemoveAbandoned(const std::string& directory, const std::string& stem) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(stem) || name.size() != stem.size() + 6) continue;
    const std::string path = (std::filesystem::path(directory) / name).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && SameFile(held, named)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(listing);
}

std::string Amount(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  if (bytes != 0 && bytes % (kKiB * kKiB * kKiB) == 0) {
    return std::to_string(bytes / (kKiB * kKiB * kKiB)) + " GiB";
  }
  if (bytes != 0 && bytes % (kKiB * kKiB) == 0)
    return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

std::string DownloadTooLarge(std::uint64_t limit) {
  return "the download is larger than " + Amount(limit);
}

DownloadFile::DownloadFile(std::string target, std::uint64_t max_bytes)
    : target_(std::move(target)), max_bytes_(max_bytes) {}

DownloadFile::~DownloadFile() { Discard(); }

void DownloadFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
  guard_.reset();
}

util::Status DownloadFile::Open(std::uint64_t announced) {
  if (announced > max_bytes_) return util::Fail(DownloadTooLarge(max_bytes_));
  const std::filesystem::path target(target_);
  const std::string directory =
      target.has_parent_path() ? target.parent_path().string() : std::string(".");
  const std::string stem = TemporaryStem(target);
  RemoveAbandoned(directory, stem);
  // A cleaner may take the new file between its creation and the lock: then
  // the name no longer leads to it, and another is made.
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    std::string pattern = (std::filesystem::path(directory) / (stem + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Failure(errno);
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(pattern.c_str(), &named) == 0 && SameFile(held, named)) {
      fd_ = fd;
      temp_path_ = std::move(pattern);
    } else {
      ::close(fd);
    }
  }
  if (fd_ < 0) return Failure(EAGAIN);
  guard_.emplace(temp_path_);
  if (::fchmod(fd_, 0644) != 0) return Failure(errno);
  return {};
}

util::Status DownloadFile::Write(const char* data, std::size_t size) {
  if (size > max_bytes_ - written_) return util::Fail(DownloadTooLarge(max_bytes_));
  written_ += size;
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Failure(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

util::Status DownloadFile::Commit(
    const std::function<util::Status(const std::string& path)>& check) {
  if (!is_open()) {
    if (auto opened = Open(0); !opened) return opened;
  }
  if (check) {
    if (auto checked = check(temp_path_); !checked) return checked;
  }
  // Renamed while still locked, so that no cleaner takes it on the way.
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) return Failure(errno);
  temp_path_.clear();
  guard_.reset();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Failure(errno);
  return {};
}

util::Status DownloadFile::Failure(int error) const {
  return util::Fail("cannot write " + util::Quote(target_) + ": " +
                    file_helpers::SystemErrorText(error));
}

}  // namespace oxtel::sdk::http
