// Real HTTP and HTTPS servers (cpp-httplib) on a loopback address, for tests
// that talk to a server over TCP instead of faking the client.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace oxtel::testing {

// One server, listening on a free port of `address` from Start() until
// destruction. Any 127.x.y.z address works on Linux, which gives tests a
// second "host" (127.0.0.2) without name resolution.
//
// Usage: construct, register handlers on server(), call Start(), then use
// Url(). Do not replace the server's pre-routing handler: it counts
// connections. It serves up to 32 connections at once (an idle kept-alive
// connection holds one of them). Stopping waits for idle kept-alive
// connections, for at most the one-second keep-alive time-out set here;
// create a client that keeps connections open (an http::Transport) after the
// server, so that it goes first and the server stops at once.
class LoopbackServer {
 public:
  // A plain HTTP server.
  explicit LoopbackServer(std::string address = "127.0.0.1");
  // An HTTPS server presenting the PEM certificate (chain) at `cert_path`
  // with the private key at `key_path`.
  LoopbackServer(const std::string& cert_path, const std::string& key_path,
                 std::string address = "127.0.0.1");
  // Stops the server and waits for its thread.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds a free port and returns once the server accepts connections.
  // Throws std::runtime_error when it cannot bind.
  void Start();

  int port() const { return port_; }
  // "http://<address>:<port>" (https for a TLS server) followed by `path`.
  std::string Url(std::string_view path = "") const;

  // How many distinct client connections have brought at least one request
  // so far. Counted before the handler runs, so the count is complete once
  // the client has its response.
  std::size_t ConnectionCount() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string address_;
  bool tls_ = false;
  int port_ = 0;
  socket_t listen_socket_ = INVALID_SOCKET;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::set<std::pair<std::string, int>> connections_;
};

}  // namespace oxtel::testing
