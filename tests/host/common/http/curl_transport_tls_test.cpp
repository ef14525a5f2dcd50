// The transport's TLS and proxies as the environment sets them: the
// authorities it trusts (SSL_CERT_FILE, SSL_CERT_DIR, intermediates) and the
// proxy it goes through, against loopback servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include "host/common/http/curl_transport.h"
#include "support/allocation_limit.h"
#include "support/http_raw_server.h"
#include "support/http_server.h"
#include "support/http_tls.h"
#include "support/process_state.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace oxtel::host::http {
namespace {

using testing::LoopbackServer;
using testing::RawReply;
using testing::RawServer;
using testing::ScopedProcessVariable;

// GoogleTest builds a new fixture object for every test, so each one has its own certificates and
// server, and its connection count starts at zero.
class CurlTransportTlsTest : public ::testing::Test {
 protected:
  // The order matters: the server's constructor takes the paths of the certificate files, so these
  // are made first, and the route is registered before Start so that no request can arrive without
  // it.
  void SetUp() override {
    certificates_ = testing::MakeTestCertificates(dir_.path() / "tls");
    server_ = std::make_unique<LoopbackServer>(certificates_.cert_path, certificates_.key_path);
    server_->server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secret-free", "text/plain");
    });
    server_->Start();
  }

  // Declared first and so destroyed last: the directory outlives the server whose certificate and
  // key lie in it.
  testing::TempDir dir_;
  testing::TestCertificates certificates_;
  // A pointer because the server can be built only once SetUp knows the certificate paths.
  std::unique_ptr<LoopbackServer> server_;
};

// The empty environment names no authority, so the handshake fails and the handler is never
// reached. The whole message is compared, including the TLS library's own wording at its end.
TEST_F(CurlTransportTlsTest, UnknownAuthorityIsRefused) {
  const auto transport = NewCurlTransport(util::Environment());
  const auto response = transport->Send({.url = server_->Url("/secure")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "Get \"" + server_->Url("/secure") +
                "\": TLS certificate verification failed: SSL certificate "
                "problem: unable to get local issuer certificate");
}

TEST_F(CurlTransportTlsTest, AuthorityFromSslCertFileOrDirIsTrusted) {
  // The name is not the subject-hash name that OpenSSL's own directory lookup expects, so this
  // case passes only if files with ordinary names are loaded too.
  testing::WriteFile(dir_.path() / "cadir" / "extra.pem", testing::ReadFile(certificates_.ca_path));
  const util::Environment environments[] = {
      util::Environment({{"SSL_CERT_FILE", certificates_.ca_path}}),
      util::Environment({{"SSL_CERT_DIR", dir_.Join("cadir")}}),
  };
  for (const auto& env : environments) {
    const auto transport = NewCurlTransport(env);
    // The second round shows reuse: two transports sending two requests each make four requests
    // but only two connections. Reconnecting every time would count four.
    for (int i = 0; i < 2; ++i) {
      const auto response = transport->Send({.url = server_->Url("/secure")});
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body, "secret-free");
    }
  }
  // One TLS connection per transport, reused for its second request.
  EXPECT_EQ(server_->ConnectionCount(), 2u);
}

// A stray file among the authorities takes no trust away: the certificates
// that parse are still trusted.
TEST_F(CurlTransportTlsTest, FilesOfSslCertDirThatDoNotParseAreSkipped) {
  // This file has the PEM markers and the next one has none, which covers two ways of failing to
  // parse. Both names sort before the real authority, so a loader that reads in name order and
  // stops at the first failure would not reach it.
  testing::WriteFile(
      dir_.path() / "cadir" / "a-garbage.pem",
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  testing::WriteFile(dir_.path() / "cadir" / "b-notes.pem", "not a certificate at all\n");
  testing::WriteFile(dir_.path() / "cadir" / "c-authority.pem",
                     testing::ReadFile(certificates_.ca_path));
  const auto transport =
      NewCurlTransport(util::Environment({{"SSL_CERT_DIR", dir_.Join("cadir")}}));
  const auto response = transport->Send({.url = server_->Url("/secure")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "secret-free");
}

// Trusting an intermediate authority is enough: the chain ends there and the
// root that signed it need not be known.
TEST_F(CurlTransportTlsTest, TrustedIntermediateEndsTheChain) {
  const testing::TestCertificateChain chain =
      testing::MakeTestCertificateChain(dir_.path() / "chain");
  // The server presents the chain file, while the client below is given only the intermediate.
  LoopbackServer server(chain.chain_path, chain.key_path);
  server.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("from the intermediate", "text/plain");
  });
  server.Start();
  const auto transport =
      NewCurlTransport(util::Environment({{"SSL_CERT_FILE", chain.intermediate_path}}));
  const auto response = transport->Send({.url = server.Url("/secure")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "from the intermediate");
}

// Requests that start together each open a TLS connection of their own, and
// every handshake trusts the authority from SSL_CERT_FILE.
TEST_F(CurlTransportTlsTest, ConcurrentRequestsOverNewConnectionsAllSucceed) {
  constexpr int kThreads = 8;
  // The handler captures these by reference, so they are declared before the server and outlive
  // it.
  std::mutex mutex;
  std::condition_variable arrivals;
  int arrived = 0;
  LoopbackServer server(certificates_.cert_path, certificates_.key_path);
  server.server().Get("/meet", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++arrived;
    arrivals.notify_all();
    // Each handler holds its connection until all eight requests have arrived, so none can finish
    // early and lend its connection to another. The wait releases the mutex so that the others can
    // enter. If some never arrive, it ends after ten seconds with "alone", and the test fails
    // instead of hanging.
    const bool met =
        arrivals.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= kThreads; });
    res.set_content(met ? "met" : "alone", "text/plain");
  });
  server.Start();
  const auto transport =
      NewCurlTransport(util::Environment({{"SSL_CERT_FILE", certificates_.ca_path}}));
  // Sized up front: each thread writes only its own element, so no lock is needed.
  std::vector<std::string> answers(kThreads);
  {
    // The jthreads join when this scope closes, so every answer is written before the loop below
    // reads it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto response = transport->Send({.url = server.Url("/meet")});
        // An error's text takes the place of the body, so a failed request shows its reason in the
        // comparison below.
        answers[t] = response ? response->body : response.error().message;
      });
    }
  }
  for (const auto& answer : answers) EXPECT_EQ(answer, "met");
  EXPECT_EQ(server.ConnectionCount(), static_cast<std::size_t>(kThreads));
}

class CurlTransportProxyTest : public ::testing::Test {
 protected:
  CurlTransportProxyTest() {
    server_.server().Get("/direct", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
    server_.Start();
  }

  // Answers every request itself and forwards nothing, so the body "proxied" tells which way a
  // request went. Content-Length must match its seven letters.
  RawServer proxy_{[](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied"};
  }};
  LoopbackServer server_;
};

TEST_F(CurlTransportProxyTest, ProxyComesFromTheGivenEnvironment) {
  const auto transport = NewCurlTransport(util::Environment({{"http_proxy", proxy_.Url()}}));
  // The .invalid domain is reserved and never resolves, so an answer can come only through the
  // proxy.
  const auto response = transport->Send({.url = "http://sdk.example.invalid/job?id=1"});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "proxied");
  ASSERT_EQ(proxy_.Heads().size(), 1u);
  // A client sends the absolute URL in the request line when it talks to a proxy; a direct request
  // would carry only "/job?id=1".
  EXPECT_THAT(proxy_.Heads()[0],
              ::testing::StartsWith("GET http://sdk.example.invalid/job?id=1 HTTP/1.1\r\n"));
}

TEST_F(CurlTransportProxyTest, RequestGoesDirectWhenTheEnvironmentSaysSo) {
  // libcurl would read these from the process; the given environment wins.
  ScopedProcessVariable process_proxy("http_proxy", proxy_.Url());
  ScopedProcessVariable process_all("ALL_PROXY", proxy_.Url());
  // Four ways to go direct: no proxy at all; HTTP_PROXY in capitals, which libcurl by convention
  // ignores too; a no_proxy list whose second entry is the loopback address; and "*", which
  // exempts every host.
  const util::Environment environments[] = {
      util::Environment(),
      util::Environment({{"HTTP_PROXY", proxy_.Url()}}),
      util::Environment({{"http_proxy", proxy_.Url()}, {"no_proxy", "example.com,127.0.0.1"}}),
      util::Environment({{"ALL_PROXY", proxy_.Url()}, {"NO_PROXY", "*"}}),
  };
  for (const auto& env : environments) {
    // A new transport for each case keeps connections and settings from carrying over. It is
    // destroyed at the end of this statement, before the response is read.
    const auto response = NewCurlTransport(env)->Send({.url = server_.Url("/direct")});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "direct");
  }
  // Checked once after the loop, this covers all four cases: not one request reached the proxy.
  EXPECT_TRUE(proxy_.Heads().empty());
}

}  // namespace
}  // namespace oxtel::host::http
