/*
 * Presents a head, a file on disk and a tail as one stream of bytes. Open fixes the total size,
 * and Read then advances a single offset through the three pieces, so Open must succeed before the
 * first Read. Failures pass through Failed, which keeps the text in error_ as well as returning
 * it.
 */
#include "sdk/common/http/file_body_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sdk/common/file_helpers/file_helpers.h"

namespace oxtel::sdk::http {

FileBodySource::~FileBodySource() {
  if (fd_ >= 0) ::close(fd_);
}

std::unexpected<std::string> FileBodySource::Failed(std::string text) {
  error_ = text;
  return util::Fail(std::move(text));
}

util::Status FileBodySource::Open() {
  const int fd = ::open(body_.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(file_helpers::PathError("open", body_.path, errno));
  // Stored before the checks below, so the destructor closes the descriptor even when one of them
  // fails.
  fd_ = fd;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return Failed(file_helpers::PathError("stat", body_.path, errno));
  if (!S_ISREG(info.st_mode)) {
    return Failed("read " + body_.path + ": not a regular file");
  }
  (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Bytes appended to the file later are not sent, because Read stops at this size.
  file_size_ = static_cast<std::uint64_t>(info.st_size);
  size_ = body_.head.size() + file_size_ + body_.tail.size();
  offset_ = 0;
  return {};
}

util::Result<std::size_t> FileBodySource::Read(char* buffer, std::size_t capacity) {
  std::size_t copied = 0;
  const std::uint64_t head_end = body_.head.size();
  const std::uint64_t file_end = head_end + file_size_;
  // One call can cross pieces: with a head of 10 bytes and a file of 100, a first read of 64 takes
  // 10 and then up to 54. At the end it returns 0.
  while (copied < capacity && offset_ < size_) {
    const std::size_t room = capacity - copied;
    if (offset_ < head_end) {
      const std::size_t count = std::min<std::uint64_t>(room, head_end - offset_);
      std::memcpy(buffer + copied, body_.head.data() + offset_, count);
      copied += count;
      offset_ += count;
    } else if (offset_ < file_end) {
      const std::size_t count = std::min<std::uint64_t>(room, file_end - offset_);
      const ssize_t got = ::read(fd_, buffer + copied, count);
      if (got < 0) {
        // The signal came before any byte was read, so offset_ still matches the descriptor's
        // position and the read can be repeated.
        if (errno == EINTR) continue;
        return Failed(file_helpers::PathError("read", body_.path, errno));
      }
      // End of file before file_end means the size fixed in Open can no longer be met.
      if (got == 0) {
        return Failed("read " + body_.path + ": the file became shorter while it was sent");
      }
      copied += static_cast<std::size_t>(got);
      offset_ += static_cast<std::uint64_t>(got);
    } else {
      const std::uint64_t at = offset_ - file_end;
      const std::size_t count = std::min<std::uint64_t>(room, body_.tail.size() - at);
      std::memcpy(buffer + copied, body_.tail.data() + at, count);
      copied += count;
      offset_ += count;
    }
  }
  return copied;
}

}  // namespace oxtel::sdk::http
