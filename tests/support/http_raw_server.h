// A loopback TCP server that answers with bytes of the test's choosing, for
// peers that misbehave in ways an HTTP server library will not (a body cut
// short, a body that stops arriving) and for reading request heads exactly as
// they were sent (to a proxy, say).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sockets.h"

namespace oxtel::testing {

struct RawReply {
  std::string bytes;  // written as they are after the request head arrived
  // true: keep the connection open, silent, until destruction or until the
  // peer closes it
  bool hold_open = false;
  // When not empty: written again and again after `bytes`, a body without
  // end, until the peer stops taking it or the server stops.
  std::string repeat{};
  // true: end the connection with a reset (RST) rather than an orderly close
  // once `bytes` are written.
  bool reset = false;
  // true: keep the connection after `bytes` and read the next request on
  // it, which the handler answers in turn. The connection is closed when the
  // peer closes it or opens another one.
  bool keep_alive = false;
};

// Listens on a free port of `address` from construction to destruction and
// serves one connection at a time on its own thread: reads the request head
// (up to the blank line; a body is not read), calls the handler with it,
// writes the reply and closes the connection (or holds it open, or reads the
// next request on it).
class RawServer {
 public:
  using Handler = std::function<RawReply(const std::string& head)>;

  explicit RawServer(Handler handler, const std::string& address = "127.0.0.1");
  // From now on, a request's body (Content-Length bytes) is read too and
  // follows the head in what the handler and Heads() see. Call before the
  // first request.
  void ReadBodies() { read_bodies_ = true; }
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  // "http://<address>:<port>" followed by `path`.
  std::string Url(std::string_view path = "") const;
  // The request heads received so far, in order.
  std::vector<std::string> Heads() const;
  // The connections accepted so far.
  int Connections() const;

 private:
  void Serve();
  // Serves the requests of one connection; false when the server stops.
  void HandleConnection(Socket connection);
  // One request and its reply; true when the connection is kept for the next.
  bool HandleRequest(Socket connection);
  // Waits until `socket` is readable; false when the server stops first.
  bool WaitReadable(Socket socket) const;

  Handler handler_;
  std::string address_;
  Socket listener_ = kNoSocket;
  SocketWake stop_;  // woken by the destructor to stop the thread
  int port_ = 0;
  bool read_bodies_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace oxtel::testing
