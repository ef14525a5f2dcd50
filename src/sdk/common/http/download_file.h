// The temporary file a download streams into (Request::download_to): it
// becomes the target only once the whole body has arrived and passed the
// caller's check, so that a failed or interrupted download leaves neither a
// partial target nor a temporary file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"
#include "util/signal_cleanup.h"

namespace oxtel::sdk::http {

// The cause of a download stopped at its limit of `limit` bytes, e.g.
// "the download is larger than 4 GiB".
std::string DownloadTooLarge(std::uint64_t limit);

// The temporary file is ".<target's name>.part-XXXXXX" beside the target,
// so that the final rename is atomic. Its writer holds an flock on it until
// it is renamed or removed; one that no process holds was left by a process
// that died, and the next download of the same target removes it. A
// terminating signal (SIGINT, SIGTERM, SIGHUP) removes it before the process
// ends (util::RemoveOnSignal). Errors read "cannot write "<target>": <reason>".
class DownloadFile {
 public:
  DownloadFile(std::string target, std::uint64_t max_bytes);
  // Removes the temporary file unless it was committed.
  ~DownloadFile();
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Creates the temporary file (mode 0644) after removing abandoned ones of
  // the same target. `announced` is the body's announced length, 0 when
  // unknown: one above the limit fails with DownloadTooLarge and creates
  // nothing.
  util::Status Open(std::uint64_t announced);
  // Appends `size` bytes; fails with DownloadTooLarge when the file would
  // grow past the limit.
  util::Status Write(const char* data, std::size_t size);
  // Opens the file first when no byte arrived, passes its path to `check`
  // (when set), then renames it over the target. An error of `check` is the
  // error, and the target stays as it was.
  util::Status Commit(const std::function<util::Status(const std::string& path)>& check);

 private:
  util::Status Failure(int error) const;
  void Discard();

  std::string target_;
  std::uint64_t max_bytes_;
  std::uint64_t written_ = 0;
  std::string temp_path_;
  int fd_ = -1;
  std::optional<util::RemoveOnSignal> guard_;
};

}  // namespace oxtel::sdk::http
