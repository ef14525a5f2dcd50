// SHA-256 digests of the files an extraction writes, computed on a thread
// of their own while the next data is inflated and written.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "host/common/crypto/sha256.h"

namespace oxtel::plugin::archive {

// The data goes straight into one of a few buffers of 256 KiB that go
// round; a buffer is handed over when it is full, holding the ends of the
// files it completes, so the threads meet about once per buffer however
// small the files are. One thread (the extraction's) calls every member;
// the digests are written by the hashing thread and may be read after
// Drain.
class StreamHasher {
 public:
  // Starts the hashing thread, which feeds `hash`.
  explicit StreamHasher(host::crypto::Sha256 hash);
  // Stops the thread; what was handed over but not hashed yet is dropped.
  ~StreamHasher();
  StreamHasher(const StreamHasher&) = delete;
  StreamHasher& operator=(const StreamHasher&) = delete;

  // Room for the next data of the current file (never empty).
  std::span<char> Space();
  // The first `size` bytes of the last Space() hold data.
  void Filled(std::size_t size);
  // The current file ends here: its digest goes to `digest`, which must
  // stay until Drain (or the hasher's end). The next data starts a file.
  void EndFile(host::crypto::Sha256::Digest* digest);
  // Waits until everything given is hashed.
  void Drain();

 private:
  struct Slot {
    std::vector<char> data;
    std::size_t used = 0;
    std::vector<std::pair<std::size_t, host::crypto::Sha256::Digest*>> ends;  // offset, digest
  };

  void Hand();
  void Run();

  host::crypto::Sha256 hash_;  // the worker's
  std::array<Slot, 3> slots_;
  Slot* current_ = nullptr;  // the caller's
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable slotFree_;
  std::vector<Slot*> free_;
  std::deque<Slot*> work_;
  bool busy_ = false;
  bool stopping_ = false;
  bool workerWaiting_ = false;
  bool mainWaiting_ = false;
  std::thread worker_;
};

}  // namespace oxtel::plugin::archive
