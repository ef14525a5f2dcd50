#include "support/http_raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string>

namespace oxtel::testing {
namespace {

// Waits until `fd` is readable; false when the wake pipe fired first.
bool WaitReadable(int fd, int wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

BoundSocket BindLoopback(int backlog, const std::string& address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = 0;
  if (fd < 0 || inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      (backlog > 0 && listen(fd, backlog) != 0)) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on " + address);
  }
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return {.fd = fd, .port = ntohs(bound.sin_port)};
}

RawServer::RawServer(Handler handler, const std::string& address)
    : handler_(std::move(handler)), address_(address) {
  if (pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  const BoundSocket bound = BindLoopback(16, address);
  listener_ = bound.fd;
  port_ = bound.port;
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  const char stop = 'x';
  (void)!write(wake_[1], &stop, 1);
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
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
  while (WaitReadable(listener_, wake_[0])) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    HandleConnection(connection);
    close(connection);
  }
}

void RawServer::HandleConnection(int connection) {
  while (HandleRequest(connection)) {
    // A kept connection: the next request on it, unless the peer closes it
    // or turns to a new connection first.
    pollfd fds[3] = {{connection, POLLIN, 0}, {listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents == 0) return;
  }
}

bool RawServer::HandleRequest(int connection) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!WaitReadable(connection, wake_[0])) return false;
    char buffer[4096];
    const ssize_t n = read(connection, buffer, sizeof buffer);
    if (n <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (read_bodies_) {
    const std::size_t end = head.find("\r\n\r\n") + 4;
    std::string lower = head.substr(0, end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length:");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
    while (head.size() < end + length) {
      if (!WaitReadable(connection, wake_[0])) return false;
      char buffer[4096];
      const ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    head.resize(end + length);
  } else {
    head.resize(head.find("\r\n\r\n") + 4);
  }
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  const RawReply reply = handler_(head);
  std::size_t sent = 0;
  while (sent < reply.bytes.size()) {
    const ssize_t n =
        send(connection, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  if (reply.reset) {
    const linger abort{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    return false;
  }
  while (!reply.repeat.empty()) {
    pollfd fds[2] = {{connection, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
    if (send(connection, reply.repeat.data(), reply.repeat.size(), MSG_NOSIGNAL) <= 0) {
      return false;
    }
  }
  if (reply.hold_open) {
    // Until the server stops or the peer gives up, so that the next
    // connection can be served.
    while (WaitReadable(connection, wake_[0])) {
      char buffer[4096];
      if (read(connection, buffer, sizeof buffer) <= 0) return false;
    }
  }
  return reply.keep_alive;
}

}  // namespace oxtel::testing
