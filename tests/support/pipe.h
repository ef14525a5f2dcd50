// A pipe whose write end is a descriptor of the process, for what the
// program draws on a stream it takes for a terminal (the console spinner);
// its read end never blocks.
#pragma once

#include <cstddef>

namespace oxtel::testing {

class Pipe {
 public:
  // Throws when the system gives no pipe.
  Pipe();
  // Closes the ends still open.
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int write_fd() const { return write_; }
  // Closes the write end: once what it holds is read, Read returns 0.
  void CloseWrite();
  // Up to `size` bytes that have arrived, as read(2) on a non-blocking
  // descriptor: how many, 0 at the end (the write end closed and all read),
  // -1 when nothing is there yet.
  long Read(char* buffer, std::size_t size);

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace oxtel::testing
