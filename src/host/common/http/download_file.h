// The file a download streams into (Request::download_to): it becomes the
// target only once the whole body has arrived and passed the caller's check,
// so that a failed or interrupted download leaves neither a partial target
// nor a temporary file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/common/file_helpers/file_helpers.h"
#include "host/common/http/transport.h"
#include "util/result.h"

namespace oxtel::host::http {

// The cause of a download stopped at its limit of `limit` bytes, e.g.
// "the download is larger than 4 GiB".
std::string DownloadTooLarge(std::uint64_t limit);

// The download's file_helpers::AtomicFile (tag "part", mode 0644, not flushed)
// with the limit of the download on top. Errors of the file read
// "cannot write "<target>": <reason>".
class DownloadFile {
 public:
  DownloadFile(std::string target, std::uint64_t max_bytes);

  bool is_open() const { return file_.is_open(); }
  // The bytes written so far.
  std::uint64_t written() const { return written_; }

  // Creates the temporary file. `announced` is the body's announced length,
  // 0 when unknown: one above the limit fails with DownloadTooLarge and
  // creates nothing.
  util::Status Open(std::uint64_t announced);
  // Appends `size` bytes; fails with DownloadTooLarge when the file would
  // grow past the limit.
  util::Status Write(const char* data, std::size_t size);
  // AtomicFile::Commit: `check` sees the complete file before the rename.
  util::Status Commit(const std::function<util::Status(const std::string& path)>& check);

 private:
  std::uint64_t max_bytes_;
  std::uint64_t written_ = 0;
  file_helpers::AtomicFile file_;
};

// A download spread over several Sends of one request (Request::resume):
// the temporary file, which lives across them, and what the answer that
// began it said about resuming. Used by one Send at a time.
class PartialDownload {
 public:
  // The bytes the temporary file holds.
  std::uint64_t written() const { return file ? file->written() : 0; }
  // Whether a later Send may ask for the rest: bytes were written, the first
  // answer said "Accept-Ranges: bytes" and gave a validator.
  bool Resumable() const {
    return written() > 0 && accepts_ranges && !(etag.empty() && last_modified.empty());
  }
  // The If-Range value: the strong ETag, else Last-Modified.
  const std::string& Validator() const { return etag.empty() ? last_modified : etag; }

  // Before each Send after the first: when Resumable(), appends to `headers`
  // the Range of the bytes after those held and the If-Range of
  // Validator(), and the answer to this Send may continue the file;
  // otherwise adds nothing, and the answer must be the whole body.
  void AskForTheRest(std::vector<Header>& headers);

  // The file the body of a 2xx answer `status` (with `headers`, announcing
  // `announced` bytes, 0 when unknown) goes into: the file begun earlier
  // when the answer is a 206 that is the rest of the same version (see
  // below), a new one for `target` (limit `max_bytes`) when the answer is
  // the whole body, with what the answer says about resuming kept. Fails
  // when a resumed download is answered otherwise, or the new file cannot be
  // opened; a refused 206 also drops the bytes held.
  //
  // A 206 continues the file only when this Send asked for the rest
  // (AskForTheRest), it carries the validator of the answer that began the
  // file (the same strong ETag, else the same Last-Modified), and its
  // Content-Range runs from the bytes held to the end of a file of the
  // length first announced (when it was) with exactly its announced bytes.
  util::Result<DownloadFile*> Continue(const std::vector<Header>& headers, long status,
                                       std::uint64_t announced, const std::string& target,
                                       std::uint64_t max_bytes);

  std::optional<DownloadFile> file{};
  long status = 0;          // of the answer that began the file
  std::uint64_t total = 0;  // the length it announced; 0 when unknown
  bool accepts_ranges = false;
  std::string etag{};  // strong only; "" for none or a weak one
  std::string last_modified{};
  // The first byte the Send now running asked for; nullopt when it asked
  // for the whole body.
  std::optional<std::uint64_t> asked_from{};
  bool resumed = false;  // whether a 206 appended to the file
};

}  // namespace oxtel::host::http
