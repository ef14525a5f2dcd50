// An open file or directory of the file system (file_system.h): move-only,
// closed when it goes. Only the file system's implementation makes one that
// holds a file; an empty Handle holds none.
#pragma once

#include <utility>

namespace oxtel::util::os {

class Handle {
 public:
  Handle() = default;
  Handle(Handle&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.value_, -1));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Closes the file, ignoring an error (FileSystem::Close reports one).
  ~Handle() { Reset(-1); }

  explicit operator bool() const { return value_ >= 0; }

 private:
  friend class HandleAccess;  // the implementation's way in
  explicit Handle(int value) : value_(value) {}
  void Reset(int value);

  int value_ = -1;
};

}  // namespace oxtel::util::os
