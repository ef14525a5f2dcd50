// The socket calls that every system spells alike; <httplib.h> brings the
// system's socket headers (and starts Winsock where there is one).
#include "support/sockets.h"

#include <httplib.h>

#include <stdexcept>

namespace oxtel::testing {
namespace {

socket_t Native(Socket socket) { return static_cast<socket_t>(socket); }

}  // namespace

BoundSocket BindLoopback(int backlog, const std::string& address) {
  const Socket fd = socket_system::NewTcpSocket();
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = 0;
  // The checks stop at the first failure, so no socket call gets kNoSocket; a backlog of 0 skips
  // listen.
  if (fd == kNoSocket || inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      bind(Native(fd), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      (backlog > 0 && listen(Native(fd), backlog) != 0)) {
    if (fd != kNoSocket) CloseSocket(fd);
    throw std::runtime_error("cannot listen on " + address);
  }
  // Port 0 had the system pick a free port; getsockname overwrites `bound` with the one it chose.
  socklen_t length = sizeof bound;
  getsockname(Native(fd), reinterpret_cast<sockaddr*>(&bound), &length);
  return {.fd = fd, .port = ntohs(bound.sin_port)};
}

void ListenOn(Socket listener, int backlog) { listen(Native(listener), backlog); }

long ReceiveSome(Socket socket, char* buffer, std::size_t size) {
  return static_cast<long>(recv(Native(socket), buffer, static_cast<int>(size), 0));
}

bool SendAll(Socket socket, std::string_view bytes) {
  std::size_t sent = 0;
  // send may take only part: if 4 of 10 bytes go out, the next call starts at offset 4 with 6
  // left. Empty input returns true without a send.
  while (sent < bytes.size()) {
    const long n = socket_system::SendSome(socket, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void ResetOnClose(Socket socket) {
  // Linger switched on with zero seconds makes the close drop unsent data and send RST.
  const linger abort{1, 0};
  setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
             sizeof abort);
}

// A connected pair of loopback sockets: the portable stand-in for a pipe.
SocketWake::SocketWake() {
  const BoundSocket listener = BindLoopback(1);
  write_end_ = socket_system::NewTcpSocket();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(listener.port));
  inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  // connect completes against the listener's backlog, before anything accepts, so one thread can
  // make both ends.
  if (write_end_ == kNoSocket ||
      connect(Native(write_end_), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    CloseSocket(listener.fd);
    if (write_end_ != kNoSocket) CloseSocket(write_end_);
    throw std::runtime_error("cannot connect a wake-up pair");
  }
  read_end_ = socket_system::AcceptOn(listener.fd);
  CloseSocket(listener.fd);
  if (read_end_ == kNoSocket) {
    CloseSocket(write_end_);
    throw std::runtime_error("cannot accept a wake-up pair");
  }
}

SocketWake::~SocketWake() {
  CloseSocket(read_end_);
  CloseSocket(write_end_);
}

// AcceptUnlessWoken does not read this byte, so the socket stays readable and later waits end at
// once too.
void SocketWake::Wake() { (void)SendAll(write_end_, "x"); }

Socket AcceptUnlessWoken(Socket listener, const SocketWake& stop) {
  // The listener is listed first, so a pending connection wins when both are ready.
  if (WaitForAny({{listener}, {stop.socket()}}) != 0) return kNoSocket;
  return socket_system::AcceptOn(listener);
}

std::string ReadRequestHead(Socket connection, int timeout_ms) {
  std::string head;
  char buffer[4096];
  // Searches everything gathered so far, since the blank line may be split across two reads.
  while (head.find("\r\n\r\n") == std::string::npos) {
    // The timeout starts anew for each wait, so it limits silence, not the whole read.
    if (WaitForAny({{connection}}, timeout_ms) != 0) break;
    const long n = ReceiveSome(connection, buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

}  // namespace oxtel::testing
