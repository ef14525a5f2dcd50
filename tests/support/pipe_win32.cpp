#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <stdexcept>

#include "support/pipe.h"

namespace oxtel::testing {

// Anonymous pipes have no non-blocking mode: a read takes only what
// PeekNamedPipe shows has arrived.
Pipe::Pipe() {
  int ends[2];
  if (_pipe(ends, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) {
    throw std::runtime_error("_pipe failed");
  }
  read_ = ends[0];
  write_ = ends[1];
}

Pipe::~Pipe() {
  CloseWrite();
  _close(read_);
}

void Pipe::CloseWrite() {
  if (write_ >= 0) _close(write_);
  write_ = -1;
}

long Pipe::Read(char* buffer, std::size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(read_));
  DWORD available = 0;
  if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
    // A broken pipe: the write end is closed and everything was read.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  if (available == 0) return -1;
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(size < available ? size : available);
  if (!ReadFile(handle, buffer, wanted, &got, nullptr)) return 0;
  return static_cast<long>(got);
}

}  // namespace oxtel::testing
