/*
 * Streams a request body as one run of bytes joined from head, file and tail. Open must succeed
 * first, since it fixes the sizes that Read uses to tell which section an offset falls in.
 * Failures pass through one helper that also keeps the text for error().
 */
#include "host/common/http/file_body_source.h"

#include <algorithm>
#include <cstring>

#include "util/os/file_system.h"

namespace oxtel::host::http {

namespace os = util::os;

std::unexpected<util::Error> FileBodySource::Failed(std::string text) {
  // Copied before the move below empties `text`.
  error_ = text;
  return util::Fail(std::move(text));
}

util::Status FileBodySource::Open() {
  os::FileSystem& files = os::Files();
  auto file = files.Open(body_.path, {.sequential = true});
  if (!file) return Failed(os::PathError("open", body_.path, file.error()));
  file_ = std::move(*file);
  const auto info = files.Info(file_);
  if (!info) return Failed(os::PathError("stat", body_.path, info.error()));
  // The size taken here is announced before sending, so the file needs a definite length.
  if (info->type != os::FileType::kRegular) {
    return Failed("read " + body_.path + ": not a regular file");
  }
  file_size_ = info->size;
  size_ = body_.head.size() + file_size_ + body_.tail.size();
  offset_ = 0;
  return {};
}

// One call may cross sections. With head 10, file 100, tail 5 and capacity 64, calls return 64,
// 51, then 0.
util::Result<std::size_t> FileBodySource::Read(char* buffer, std::size_t capacity) {
  std::size_t copied = 0;
  const std::uint64_t head_end = body_.head.size();
  const std::uint64_t file_end = head_end + file_size_;
  while (copied < capacity && offset_ < size_) {
    const std::size_t room = capacity - copied;
    if (offset_ < head_end) {
      const std::size_t count = std::min<std::uint64_t>(room, head_end - offset_);
      std::memcpy(buffer + copied, body_.head.data() + offset_, count);
      copied += count;
      offset_ += count;
    } else if (offset_ < file_end) {
      const std::size_t count = std::min<std::uint64_t>(room, file_end - offset_);
      // No offset is passed, so the handle's own position must keep step with `offset_`; a short
      // read just loops again.
      const auto got = os::Files().Read(file_, buffer + copied, count);
      if (!got) return Failed(os::PathError("read", body_.path, got.error()));
      if (*got == 0) {
        return Failed("read " + body_.path + ": the file became shorter while it was sent");
      }
      copied += *got;
      offset_ += *got;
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

}  // namespace oxtel::host::http
