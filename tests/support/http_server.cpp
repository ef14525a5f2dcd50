#include "support/http_server.h"

#include <stdexcept>

namespace oxtel::testing {

namespace {

// Worker threads per server. A kept-alive connection holds its worker until
// it closes, so a server needs more of them than the clients under test keep
// connections open to it (the application table looks up 16 at a time).
constexpr std::size_t kWorkers = 32;

void Configure(httplib::Server& server) {
  server.set_keep_alive_timeout(1);
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
}

}  // namespace

LoopbackServer::LoopbackServer(std::string address)
    : server_(std::make_unique<httplib::Server>()), address_(std::move(address)) {
  Configure(*server_);
}

LoopbackServer::LoopbackServer(const std::string& cert_path, const std::string& key_path,
                               std::string address)
    : server_(std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str())),
      address_(std::move(address)),
      tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
  Configure(*server_);
}

LoopbackServer::~LoopbackServer() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void LoopbackServer::Start() {
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    connections_.emplace(request.remote_addr, request.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_socket_options([this](socket_t socket) {
    httplib::default_socket_options(socket);
    listen_socket_ = socket;
  });
  port_ = server_->bind_to_any_port(address_);
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port on " + address_);
  // cpp-httplib listens with a backlog of 5. A burst of connections (the
  // application table opens 16 at once) overflows that, and the kernel drops
  // the surplus handshakes, which the client repeats only a second later.
  if (::listen(listen_socket_, SOMAXCONN) != 0) {
    throw std::runtime_error("cannot listen on a loopback port on " + address_);
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

std::string LoopbackServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https://" : "http://") + address_ + ":" + std::to_string(port_) +
         std::string(path);
}

std::size_t LoopbackServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

}  // namespace oxtel::testing
