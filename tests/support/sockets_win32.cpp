/*
 * Supplies the socket calls that differ between systems through Winsock, casting between SOCKET
 * and the portable Socket at each call. WaitForAny turns its list into WSAPoll entries in the same
 * order, so the position of an entry is the index it returns.
 */
#include <httplib.h>
#include <winsock2.h>

#include <vector>

#include "support/sockets.h"

namespace oxtel::testing {

void CloseSocket(Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

int WaitForAny(std::initializer_list<Watched> watched, int timeout_ms) {
  std::vector<WSAPOLLFD> fds;
  for (const Watched& one : watched) {
    fds.push_back({static_cast<SOCKET>(one.socket),
                   static_cast<SHORT>(one.for_writing ? POLLWRNORM : POLLRDNORM), 0});
  }
  while (true) {
    const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    // A failed poll gives the caller the same -1 as a timeout.
    if (ready < 0) return -1;
    if (ready == 0) return -1;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Errors and hang-ups are set in revents unasked, so a broken connection counts as ready
      // too.
      if (fds[i].revents != 0) return static_cast<int>(i);
    }
  }
}

namespace socket_system {

// Winsock's sockets are not inherited unless asked for.
Socket NewTcpSocket() {
  const SOCKET made = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // Winsock's own failure value is mapped here, so callers need to test only for kNoSocket.
  return made == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(made);
}

Socket AcceptOn(Socket listener) {
  const SOCKET accepted = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return accepted == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(accepted);
}

// Windows raises no signal for a peer that is gone.
long SendSome(Socket socket, const char* bytes, std::size_t size) {
  return send(static_cast<SOCKET>(socket), bytes, static_cast<int>(size), 0);
}

}  // namespace socket_system
}  // namespace oxtel::testing
