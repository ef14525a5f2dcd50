// Makes large allocations of the calling thread fail, to drive code into its
// out-of-memory paths without exhausting the machine's memory.
#pragma once

#include <cstddef>

namespace oxtel::testing {

// While alive, every operator new on this thread asking for more than
// `max_bytes` throws std::bad_alloc. Other threads are not affected.
// Linking this unit replaces the global operator new and delete of the test
// executable (with plain malloc and free underneath).
class ScopedAllocationLimit {
 public:
  explicit ScopedAllocationLimit(std::size_t max_bytes);
  ~ScopedAllocationLimit();
  ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
  ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

 private:
  std::size_t previous_;
};

// While alive, counts the bytes that operator new hands out on this thread
// (what is freed is not subtracted: an upper bound of the peak).
class ScopedAllocationCount {
 public:
  ScopedAllocationCount();
  ~ScopedAllocationCount();
  ScopedAllocationCount(const ScopedAllocationCount&) = delete;
  ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;

  std::size_t bytes() const;

 private:
  std::size_t start_;
};

}  // namespace oxtel::testing
