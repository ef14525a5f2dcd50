// Raw loopback TCP sockets for the test servers that misbehave on purpose
// (tests/support/http_raw_server.h and a few tests' own listeners): the few
// calls they make, the same on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace oxtel::testing {

// The system's socket (a descriptor, or a Windows SOCKET), kNoSocket for
// none.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A TCP socket bound to a free port of `address`, listening with `backlog`
// unless it is 0 (then only bound: connections to it are refused until
// ListenOn). Throws when that cannot be done.
struct BoundSocket {
  Socket fd = kNoSocket;
  int port = 0;
};
BoundSocket BindLoopback(int backlog, const std::string& address = "127.0.0.1");

// Starts listening on a socket of BindLoopback(0).
void ListenOn(Socket listener, int backlog);
void CloseSocket(Socket socket);

// Up to `size` bytes into `buffer`: how many, 0 at the end of the stream,
// negative on a failure.
long ReceiveSome(Socket socket, char* buffer, std::size_t size);
// All of `bytes`; false when the peer is gone (never a signal for it).
bool SendAll(Socket socket, std::string_view bytes);
// Closing `socket` from now on resets the connection (RST) rather than
// ending it in order.
void ResetOnClose(Socket socket);

struct Watched {
  Socket socket = kNoSocket;
  bool for_writing = false;
};
// Waits until one of `watched` is ready: readable, or writable when
// `for_writing`; a socket whose connection ended or failed is ready too.
// The index of the first one ready, or -1 when `timeout_ms` (negative: no
// limit) passed first.
int WaitForAny(std::initializer_list<Watched> watched, int timeout_ms = -1);

// Wakes a thread that waits on sockets: once Wake() was called, socket() is
// readable.
class SocketWake {
 public:
  SocketWake();
  ~SocketWake();
  SocketWake(const SocketWake&) = delete;
  SocketWake& operator=(const SocketWake&) = delete;

  void Wake();
  Socket socket() const { return read_end_; }

 private:
  Socket read_end_ = kNoSocket;
  Socket write_end_ = kNoSocket;
};

// The next connection on `listener`, or kNoSocket once `stop` was woken (or
// the listener failed).
Socket AcceptUnlessWoken(Socket listener, const SocketWake& stop);

// What arrives on `connection` up to and including the blank line that ends
// a request head; less when the peer closes it or stays silent for
// `timeout_ms`.
std::string ReadRequestHead(Socket connection, int timeout_ms = 5000);

// The calls that differ between systems, for sockets.cpp.
namespace socket_system {
// A new TCP socket of IPv4 (not inherited by child processes), kNoSocket on
// failure.
Socket NewTcpSocket();
// accept(2) on `listener` (the connection not inherited either).
Socket AcceptOn(Socket listener);
// send(2) of up to `size` bytes, with no signal when the peer is gone.
long SendSome(Socket socket, const char* bytes, std::size_t size);
}  // namespace socket_system

}  // namespace oxtel::testing
