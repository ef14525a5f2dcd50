#include "support/allocation_limit.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

thread_local std::size_t allocation_limit = std::numeric_limits<std::size_t>::max();
thread_local std::size_t allocated_bytes = 0;

void* Allocate(std::size_t size) {
  if (size > allocation_limit) throw std::bad_alloc();
  allocated_bytes += size;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
// The nothrow forms too (std::stable_sort's buffer, say): memory from one
// allocator must go back to the same one, which AddressSanitizer checks.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace oxtel::testing {

// Saving the old limit lets scopes nest, provided they end in reverse order and on the thread that
// began them.
ScopedAllocationLimit::ScopedAllocationLimit(std::size_t max_bytes) : previous_(allocation_limit) {
  allocation_limit = max_bytes;
}

ScopedAllocationLimit::~ScopedAllocationLimit() { allocation_limit = previous_; }

ScopedAllocationCount::ScopedAllocationCount() : start_(allocated_bytes) {}

ScopedAllocationCount::~ScopedAllocationCount() = default;

std::size_t ScopedAllocationCount::bytes() const { return allocated_bytes - start_; }

}  // namespace oxtel::testing
