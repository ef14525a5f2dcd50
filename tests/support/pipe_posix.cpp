/*
 * Backs Pipe with pipe2(2): both ends are non-blocking and close on exec.
 */
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "support/pipe.h"

namespace oxtel::testing {

Pipe::Pipe() {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  read_ = ends[0];
  write_ = ends[1];
}

Pipe::~Pipe() {
  CloseWrite();
  close(read_);
}

void Pipe::CloseWrite() {
  if (write_ >= 0) close(write_);
  // The destructor calls this again, so -1 keeps it from closing the same number twice.
  write_ = -1;
}

long Pipe::Read(char* buffer, std::size_t size) {
  const ssize_t n = read(read_, buffer, size);
  return n < 0 ? -1 : static_cast<long>(n);
}

}  // namespace oxtel::testing
