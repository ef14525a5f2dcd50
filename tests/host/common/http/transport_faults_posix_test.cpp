// A connection reset in the middle of a body, as POSIX systems deliver a
// reset (Wine turns a socket closed with a zero linger into an orderly close,
// so there the transfer is only cut short).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/common/http/curl_transport.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

namespace oxtel::host::http {
namespace {

using testing::BindLoopback;
using testing::BoundSocket;

std::vector<std::string> FilesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Answers one connection with `bytes` after the request head, then resets it
// (RST instead of an orderly close).
class ResettingServer {
 public:
  explicit ResettingServer(std::string bytes) : bytes_(std::move(bytes)) {
    const BoundSocket bound = BindLoopback(4);
    listener_ = bound.fd;
    port_ = bound.port;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ResettingServer() {
    stop_.Wake();
    thread_.join();
    testing::CloseSocket(listener_);
  }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void Serve() {
    const testing::Socket connection = testing::AcceptUnlessWoken(listener_, stop_);
    if (connection == testing::kNoSocket) return;
    testing::ReadRequestHead(connection);
    (void)testing::SendAll(connection, bytes_);
    // Give the client time to take the bytes before the reset discards them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    testing::ResetOnClose(connection);
    testing::CloseSocket(connection);
  }

  std::string bytes_;
  testing::Socket listener_ = testing::kNoSocket;
  testing::SocketWake stop_;
  int port_ = 0;
  std::thread thread_;
};

TEST(TransportFaultsTest, ResetMidBodyIsAnErrorAndLeavesNoFile) {
  testing::TempDir dir;
  testing::WriteFile(dir.path() / "kept.zip", "old");
  for (const std::string name : {"", "new.zip", "kept.zip"}) {
    ResettingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                           std::string(5000, 'z'));
    const auto transport = NewCurlTransport(util::Environment());
    const auto response = transport->Send(
        {.url = server.Url("/sdk.zip"), .download_to = name.empty() ? "" : dir.Join(name)});
    ASSERT_FALSE(response) << name;
    EXPECT_EQ(response.error().message,
              "Get \"" + server.Url("/sdk.zip") +
                  "\": receiving the response failed: connection reset by peer")
        << name;
  }
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"kept.zip"});
  EXPECT_EQ(testing::ReadFile(dir.path() / "kept.zip"), "old");
}

}  // namespace
}  // namespace oxtel::host::http
