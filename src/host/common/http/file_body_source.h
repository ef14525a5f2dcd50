// Reads a FileBody (head, a file's bytes, tail) piece by piece while a
// request is sent, so that the file is never held in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/common/http/encoding.h"
#include "util/os/handle.h"
#include "util/result.h"

namespace oxtel::host::http {

class FileBodySource {
 public:
  // Keeps a reference to `body`, which must outlive the source.
  explicit FileBodySource(const FileBody& body) : body_(body) {}
  FileBodySource(const FileBodySource&) = delete;
  FileBodySource& operator=(const FileBodySource&) = delete;

  // Opens the file and takes its size; the error reads
  // "open <path>: no such file or directory" (or the system's other reason).
  util::Status Open();

  // The number of bytes the body has: head, the file's size at Open, tail.
  std::uint64_t Size() const { return size_; }

  // Copies the next at most `capacity` bytes into `buffer` and returns how
  // many; 0 after the last byte. A file that turns out shorter than it was at
  // Open, or that cannot be read, is an error (also kept in error()); bytes
  // added to the file after Open are not sent.
  util::Result<std::size_t> Read(char* buffer, std::size_t capacity);

  // The error of the last failed Read or Open; "" when none failed.
  const std::string& error() const { return error_; }

 private:
  std::unexpected<util::Error> Failed(std::string text);

  const FileBody& body_;
  util::os::Handle file_;
  std::uint64_t file_size_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;  // bytes of the whole body handed out so far
  std::string error_;
};

}  // namespace oxtel::host::http
