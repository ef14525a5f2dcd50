/*
 * Passes three buffers round between the caller and one hashing thread: the caller fills
 * `current_`, Hand queues it in `work_`, and Run hashes it and returns it to `free_`. The mutex
 * guards the queues and flags; a buffer's contents need no lock, since one thread holds it at a
 * time.
 */
#include "plugin/archive/stream_hasher.h"

#include <string_view>

namespace oxtel::plugin::archive {

namespace {

// The size of each buffer.
constexpr std::size_t kBufferBytes = 256 * 1024;

}  // namespace

StreamHasher::StreamHasher(host::crypto::Sha256 hash) : hash_(std::move(hash)) {
  for (Slot& slot : slots_) {
    slot.data.resize(kBufferBytes);
    free_.push_back(&slot);
  }
  current_ = free_.back();
  free_.pop_back();
  worker_ = std::thread([this] { Run(); });
}

StreamHasher::~StreamHasher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_one();
  worker_.join();
}

std::span<char> StreamHasher::Space() {
  if (current_->used == current_->data.size()) Hand();
  return std::span<char>(current_->data).subspan(current_->used);
}

void StreamHasher::Filled(std::size_t size) { current_->used += size; }

void StreamHasher::EndFile(host::crypto::Sha256::Digest* digest) {
  current_->ends.emplace_back(current_->used, digest);
}

void StreamHasher::Drain() {
  Hand();
  std::unique_lock lock(mutex_);
  mainWaiting_ = true;
  // An empty queue is not enough: Run takes a buffer off it before hashing, and `busy_` covers
  // that time.
  slotFree_.wait(lock, [this] { return work_.empty() && !busy_; });
  mainWaiting_ = false;
}

// Hands the current buffer over and takes a free one.
void StreamHasher::Hand() {
  std::unique_lock lock(mutex_);
  work_.push_back(current_);
  if (workerWaiting_) workReady_.notify_one();
  mainWaiting_ = true;
  slotFree_.wait(lock, [this] { return !free_.empty(); });
  mainWaiting_ = false;
  current_ = free_.back();
  free_.pop_back();
}

void StreamHasher::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    workerWaiting_ = true;
    workReady_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    workerWaiting_ = false;
    // Tested before the queue is read, so buffers still waiting are dropped at destruction.
    if (stopping_) return;
    Slot* slot = work_.front();
    work_.pop_front();
    busy_ = true;
    lock.unlock();
    std::size_t at = 0;
    // With ends at 100 and 150 and 200 bytes used, two digests are finished; bytes 150 to 199 stay
    // in `hash_` as the start of a file that continues in the next buffer.
    for (const auto& [end, digest] : slot->ends) {
      hash_.Update(std::string_view(slot->data.data() + at, end - at));
      *digest = hash_.Finish();
      at = end;
    }
    hash_.Update(std::string_view(slot->data.data() + at, slot->used - at));
    slot->used = 0;
    slot->ends.clear();
    lock.lock();
    busy_ = false;
    free_.push_back(slot);
    if (mainWaiting_) slotFree_.notify_one();
  }
}

}  // namespace oxtel::plugin::archive
