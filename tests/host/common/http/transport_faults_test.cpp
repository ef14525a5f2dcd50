// Peers that fail or misbehave on purpose: every case must end with a clear
// error (or the response as it is, for a POST redirect), leave no partial
// download, and return without hanging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "host/common/http/curl_transport.h"
#include "support/http_raw_server.h"
#include "support/http_server.h"
#include "support/http_tls.h"
#include "support/temp_dir.h"

namespace oxtel::host::http {
namespace {

using testing::BindLoopback;
using testing::BoundSocket;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::Not;
using testing::RawReply;
using testing::RawServer;
using ::testing::StartsWith;

std::vector<std::string> FilesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Downloads that fail part way: the previous file stays, no new or temporary
// file appears.
TEST(TransportFaultsTest, FailedDownloadsLeaveThePreviousFileAlone) {
  RawServer short_body([](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(9000, 'z')};
  });
  RawServer stall([](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true};
  });
  RawServer loop([](const std::string&) {
    return RawReply{"HTTP/1.1 302 Found\r\nLocation: /sdk.zip\r\nContent-Length: 0\r\n\r\n"};
  });
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {short_body.Url("/sdk.zip"),
       "the connection closed before the whole response body arrived (9000 of 100000 bytes)"},
      {stall.Url("/sdk.zip"), "transfer too slow: less than 1 KiB per second for 1 second"},
      {loop.Url("/sdk.zip"), "stopped after 10 redirects"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::WriteFile(dir.path() / "kept.zip", "old");
    const auto transport = NewCurlTransport(util::Environment(), {.low_speed_seconds = 1});
    for (const std::string name : {"new.zip", "kept.zip"}) {
      const auto response = transport->Send({.url = c.url, .download_to = dir.Join(name)});
      ASSERT_FALSE(response) << c.url;
      EXPECT_EQ(response.error().message, "Get \"" + c.url + "\": " + c.error);
    }
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"kept.zip"}) << c.url;
    EXPECT_EQ(testing::ReadFile(dir.path() / "kept.zip"), "old");
  }
}

TEST(TransportFaultsTest, DownloadRedirectedToAnotherHostCarriesNoCredentials) {
  std::string authorization = "<none>";
  LoopbackServer other("127.0.0.2");
  other.server().Get("/sdk.zip", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Authorization")) authorization = req.get_header_value("Authorization");
    res.set_content("PK-archive", "application/zip");
  });
  other.Start();
  RawServer origin([&](const std::string&) {
    return RawReply{"HTTP/1.1 302 Found\r\nLocation: " + other.Url("/sdk.zip") +
                    "\r\nContent-Length: 0\r\n\r\n"};
  });
  testing::TempDir dir;
  const auto transport = NewCurlTransport(util::Environment());
  const auto response = transport->Send({.url = origin.Url("/download"),
                                         .headers = {{"Authorization", "Bearer s3cret"}},
                                         .download_to = dir.Join("sdk.zip")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->effective_url, other.Url("/sdk.zip"));
  EXPECT_EQ(testing::ReadFile(dir.path() / "sdk.zip"), "PK-archive");
  EXPECT_EQ(authorization, "<none>");
}

TEST(TransportFaultsTest, OversizedHeadersEndWithAnError) {
  std::string many_lines;
  for (int i = 0; many_lines.size() < 400 * 1024; ++i) {
    many_lines += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'h') + "\r\n";
  }
  const std::string one_line = "X-Huge: " + std::string(400 * 1024, 'h') + "\r\n";
  const struct {
    std::string headers;
    std::string cause;
  } cases[] = {
      {many_lines, "receiving the response failed: Too large response headers"},
      {one_line, "receiving the response failed: a header line is too long, or memory ran out"},
  };
  for (const auto& [headers, cause] : cases) {
    RawServer server([&](const std::string&) {
      return RawReply{"HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 2\r\n\r\nok"};
    });
    testing::TempDir dir;
    const auto transport = NewCurlTransport(util::Environment());
    for (const std::string target : {"", "sdk.zip"}) {
      const auto response = transport->Send(
          {.url = server.Url("/x"), .download_to = target.empty() ? "" : dir.Join(target)});
      ASSERT_FALSE(response) << headers.size();
      EXPECT_THAT(response.error().message,
                  StartsWith("Get \"" + server.Url("/x") + "\": " + cause));
      EXPECT_THAT(response.error().message, Not(HasSubstr("hhhh")));
    }
    EXPECT_TRUE(FilesIn(dir.path()).empty());
  }
}

TEST(TransportFaultsTest, PostAnsweredWithATemporaryOrPermanentRedirectIsNotFollowed) {
  std::atomic<int> landed{0};
  LoopbackServer server;
  server.server().Post("/landing", [&](const httplib::Request&, httplib::Response& res) {
    ++landed;
    res.set_content("{}", "application/json");
  });
  server.server().Post("/submit", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(server.Url("/landing"), std::stoi(req.get_param_value("status")));
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  for (const int status : {307, 308}) {
    const auto response = transport->Send({.method = "POST",
                                           .url = server.Url("/submit"),
                                           .query = {{"status", std::to_string(status)}},
                                           .body = "{\"spec\":1}"});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, status);
  }
  EXPECT_EQ(landed, 0);
}

// TLS: the certificate must name the host that was asked for.
TEST(TransportFaultsTest, CertificateForAnotherHostIsRefused) {
  testing::TempDir dir;
  const auto certificates = testing::MakeTestCertificates(dir.path() / "tls");
  LoopbackServer server(certificates.cert_path, certificates.key_path, "127.0.0.2");
  server.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("should not arrive", "text/plain");
  });
  server.Start();
  const auto transport =
      NewCurlTransport(util::Environment({{"SSL_CERT_FILE", certificates.ca_path}}));
  const auto response = transport->Send({.url = server.Url("/secure")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "Get \"" + server.Url("/secure") +
                "\": TLS certificate verification failed: SSL: no alternative "
                "certificate subject name matches target host name '127.0.0.2'");
}

// Credentials in a URL are dropped from error texts whole, however many "@"
// the user part holds.
TEST(TransportFaultsTest, UserPartWithSeveralAtSignsIsDroppedWhole) {
  const auto transport = NewCurlTransport(util::Environment());
  for (const std::string userinfo : {"us@er:pa@ss", "a@b@c@d", "@:@", "user:p@ss:w@rd"}) {
    const auto response = transport->Send({.url = "http://" + userinfo + "@127.0.0.1:1/x"});
    ASSERT_FALSE(response) << userinfo;
    EXPECT_THAT(response.error().message, StartsWith("Get \"http://127.0.0.1:1/x\": ")) << userinfo;
    EXPECT_THAT(response.error().message, Not(HasSubstr("@"))) << userinfo;
  }
}

}  // namespace
}  // namespace oxtel::host::http
