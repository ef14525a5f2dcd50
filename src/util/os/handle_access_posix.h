// The POSIX implementation's way into a Handle: the descriptor it holds.
// Only the POSIX files of util/os include it.
#pragma once

#include <utility>

#include "util/os/handle.h"

namespace oxtel::util::os {

class HandleAccess {
 public:
  // The descriptor `handle` holds, -1 for none.
  static int Of(const Handle& handle) { return handle.value_; }
  // A Handle that owns `fd`.
  static Handle Make(int fd) { return Handle(fd); }
  // The descriptor, no longer owned by `handle`, which is empty afterwards.
  static int Release(Handle& handle) { return std::exchange(handle.value_, -1); }
};

}  // namespace oxtel::util::os
