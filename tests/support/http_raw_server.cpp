/*
 * Accepts connections on one background thread and answers each request with whatever bytes the
 * handler returns. Serve accepts, HandleConnection loops over the requests of one connection, and
 * HandleRequest reads, records, calls the handler and writes. Waits for input also watch the stop
 * socket, which is how the destructor gets the thread to finish. The mutex guards just the
 * recorded heads and the connection count, which tests may read while the thread runs.
 */
#include "support/http_raw_server.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace oxtel::testing {

RawServer::RawServer(Handler handler, const std::string& address)
    : handler_(std::move(handler)), address_(address) {
  const BoundSocket bound = BindLoopback(16, address);
  listener_ = bound.fd;
  port_ = bound.port;
  // Started last, because Serve uses listener_ at once.
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  stop_.Wake();
  thread_.join();
  // Closed only after the join, since the thread may wait on the listener until then.
  CloseSocket(listener_);
}

bool RawServer::WaitReadable(Socket socket) const {
  return WaitForAny({{socket}, {stop_.socket()}}) == 0;
}

std::string RawServer::Url(std::string_view path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::Heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

int RawServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void RawServer::Serve() {
  while (true) {
    const Socket connection = AcceptUnlessWoken(listener_, stop_);
    if (connection == kNoSocket) return;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    HandleConnection(connection);
    CloseSocket(connection);
  }
}

void RawServer::HandleConnection(Socket connection) {
  while (HandleRequest(connection)) {
    // A kept connection: the next request on it, unless the peer closes it
    // or turns to a new connection first.
    if (WaitForAny({{connection}, {listener_}, {stop_.socket()}}) != 0) return;
  }
}

bool RawServer::HandleRequest(Socket connection) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!WaitReadable(connection)) return false;
    char buffer[4096];
    const long n = ReceiveSome(connection, buffer, sizeof buffer);
    if (n <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (read_bodies_) {
    const std::size_t end = head.find("\r\n\r\n") + 4;
    // The search runs on a lowered copy, so the recorded head keeps its letter case.
    std::string lower = head.substr(0, end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:"; stoul skips the space and stops at the line end,
    // so "Content-Length: 12" gives 12.
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
    while (head.size() < end + length) {
      if (!WaitReadable(connection)) return false;
      char buffer[4096];
      const long n = ReceiveSome(connection, buffer, sizeof buffer);
      if (n <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    head.resize(end + length);
  } else {
    head.resize(head.find("\r\n\r\n") + 4);
  }
  {
    // Recorded before the reply goes out, so a client that has its answer finds its request in
    // Heads().
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  // Runs without the lock, so a handler may call Heads() or Connections().
  const RawReply reply = handler_(head);
  if (!SendAll(connection, reply.bytes)) return false;
  if (reply.reset) {
    ResetOnClose(connection);
    return false;
  }
  // This loop ends only by returning, so hold_open and keep_alive have no effect once `repeat` is
  // set.
  while (!reply.repeat.empty()) {
    // Until the server stops or the peer is gone (then the write fails).
    if (WaitForAny({{.socket = connection, .for_writing = true}, {stop_.socket()}}) != 0) {
      return false;
    }
    // After a partial write the next pass starts again at the first byte of `repeat`.
    if (socket_system::SendSome(connection, reply.repeat.data(), reply.repeat.size()) <= 0) {
      return false;
    }
  }
  if (reply.hold_open) {
    // Until the server stops or the peer gives up, so that the next
    // connection can be served.
    while (WaitReadable(connection)) {
      char buffer[4096];
      if (ReceiveSome(connection, buffer, sizeof buffer) <= 0) return false;
    }
  }
  return reply.keep_alive;
}

}  // namespace oxtel::testing
