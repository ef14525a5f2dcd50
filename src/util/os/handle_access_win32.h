// The Windows implementation's way into a Handle. A Handle holds a C
// runtime file descriptor that owns the Windows handle (_open_osfhandle),
// so that handle.h stays the same for every system. Only the Windows files
// of util/os include it.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <utility>

#include "util/os/handle.h"

namespace oxtel::util::os {

class HandleAccess {
 public:
  // The Windows handle `handle` holds; INVALID_HANDLE_VALUE for none.
  static HANDLE Of(const Handle& handle) {
    if (handle.value_ < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(::_get_osfhandle(handle.value_));
  }
  // A Handle that owns `handle`; an empty one (and `handle` closed) when the
  // C runtime has no descriptor left.
  static Handle Make(HANDLE handle) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) ::CloseHandle(handle);
    return Handle(fd);
  }
  // The C runtime descriptor that `handle` holds, -1 for none.
  static int Descriptor(const Handle& handle) { return handle.value_; }
  // The descriptor, no longer owned by `handle`, which is empty afterwards.
  static int Release(Handle& handle) { return std::exchange(handle.value_, -1); }
};

}  // namespace oxtel::util::os
