/*
 * Supplies the socket calls that differ between systems for POSIX, with Socket holding a plain
 * descriptor. New and accepted sockets close on exec, and a failed call's -1 already equals
 * kNoSocket.
 */
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/sockets.h"

namespace oxtel::testing {

void CloseSocket(Socket socket) { close(static_cast<int>(socket)); }

int WaitForAny(std::initializer_list<Watched> watched, int timeout_ms) {
  std::vector<pollfd> fds;
  for (const Watched& one : watched) {
    fds.push_back(
        {static_cast<int>(one.socket), static_cast<short>(one.for_writing ? POLLOUT : POLLIN), 0});
  }
  while (true) {
    const int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0) continue;
    if (ready == 0) return -1;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // revents also carries POLLHUP and POLLERR, which need no asking for, so an ended connection
      // counts as ready.
      if (fds[i].revents != 0) return static_cast<int>(i);
    }
  }
}

namespace socket_system {

Socket NewTcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

Socket AcceptOn(Socket listener) {
  return accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
}

long SendSome(Socket socket, const char* bytes, std::size_t size) {
  // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which by default ends the process.
  return send(static_cast<int>(socket), bytes, size, MSG_NOSIGNAL);
}

}  // namespace socket_system
}  // namespace oxtel::testing
