#include "host/common/http/curl_transport.h"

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

using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::Not;
using testing::PeakResidentKiB;
using testing::RawReply;
using testing::RawServer;
using testing::ScopedProcessVariable;

std::vector<std::string> FilesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each test creates its transport after its servers, so that the transport
// (and its kept-alive connection) goes away first and the servers stop at once.
using CurlTransportTest = ::testing::Test;

TEST_F(CurlTransportTest, ReusesOneConnectionForTheRequestsOfARun) {
  LoopbackServer server;
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Trace-Id", "t1");
    res.set_content("hi", "text/plain; charset=utf-8");
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  for (int i = 0; i < 3; ++i) {
    const auto response = transport->Send({.url = server.Url("/hello")});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hi");
    EXPECT_EQ(response->content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(response->HeaderValue("x-trace-id"), "t1");
    EXPECT_EQ(response->HeaderValue("X-Absent"), "");
    EXPECT_EQ(response->effective_url, server.Url("/hello"));
  }
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(CurlTransportTest, ConcurrentSendsOverlapAndEachKeepsItsConnection) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  // Every request is held until all threads have one in flight, so requests
  // that could not overlap would be answered "alone" after the wait.
  std::mutex mutex;
  std::condition_variable arrivals;
  int arrived = 0;
  int in_flight = 0;
  int most_in_flight = 0;
  LoopbackServer server;
  server.server().Get("/meet", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    const int round = arrived / kThreads;
    ++arrived;
    most_in_flight = std::max(most_in_flight, ++in_flight);
    arrivals.notify_all();
    const bool met = arrivals.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return arrived >= (round + 1) * kThreads; });
    --in_flight;
    res.set_content(met ? "met" : "alone", "text/plain");
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  std::vector<std::string> answers(kThreads * kRounds);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          const auto response = transport->Send({.url = server.Url("/meet")});
          answers[t * kRounds + r] = response ? response->body : response.error().message;
        }
      });
    }
  }
  for (const auto& answer : answers) EXPECT_EQ(answer, "met");
  EXPECT_EQ(most_in_flight, kThreads);
  // One connection per concurrent request, each reused by the later rounds.
  EXPECT_EQ(server.ConnectionCount(), static_cast<std::size_t>(kThreads));
}

TEST_F(CurlTransportTest, SendsTheBodyWithOnlyTheCallersContentType) {
  LoopbackServer server;
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    const std::string type =
        req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "<none>";
    res.status = 201;
    res.set_content(type + "|" + req.body, "text/plain");
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  const struct {
    std::vector<Header> headers;
    Body body;
    std::string echoed;
  } cases[] = {
      {{{"Content-Type", "text/x-yaml; charset=utf-8"}},
       "a: 1\n",
       "text/x-yaml; charset=utf-8|a: 1\n"},
      {{}, std::string("raw\0bytes", 9), "<none>|" + std::string("raw\0bytes", 9)},
      {{{"Content-Type", "application/json"}}, Body(), "application/json|"},
      {{}, Body(), "<none>|"},
  };
  for (const auto& c : cases) {
    const auto response = transport->Send(
        {.method = "POST", .url = server.Url("/echo"), .headers = c.headers, .body = c.body});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, c.echoed);
  }
}

TEST_F(CurlTransportTest, UploadsAMultipartBodyThatTheServerParses) {
  LoopbackServer server;
  server.server().Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
    const auto file = req.get_file_value("file");
    res.set_content(file.filename + "|" + file.content_type + "|" + file.content, "text/plain");
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  const MultipartBody body =
      EncodeMultipart({{"file", std::string("specs/api.yaml"), "", "openapi: 3.0.0\n"}});
  const auto response = transport->Send({.method = "POST",
                                         .url = server.Url("/upload"),
                                         .headers = {{"Content-Type", body.content_type}},
                                         .body = body.bytes});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "specs/api.yaml|application/octet-stream|openapi: 3.0.0\n");
}

TEST_F(CurlTransportTest, BodyFromAFileArrivesWithItsLengthAndIsNeverChunked) {
  LoopbackServer server;
  server.server().Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Length") + "|" +
                        req.get_header_value("Transfer-Encoding") + "|" + req.body,
                    "text/plain");
  });
  server.Start();
  testing::TempDir dir;
  std::string content;
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += static_cast<char>('a' + i % 23);
  const FileBody body{.head = std::string("head\0\r\n", 7),
                      .path = testing::WriteFile(dir.Join("doc.json"), content),
                      .tail = "\r\ntail"};
  const std::string sent = body.head + content + body.tail;
  const auto transport = NewCurlTransport(util::Environment());
  const auto response = transport->Send({.method = "POST",
                                         .url = server.Url("/upload"),
                                         .headers = {{"Content-Type", "application/octet-stream"}},
                                         .body_file = body});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_TRUE(response->body == std::to_string(sent.size()) + "||" + sent);

  const std::string missing = dir.Join("missing.json");
  const auto refused = transport->Send(
      {.method = "POST", .url = server.Url("/upload"), .body_file = FileBody{.path = missing}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Post \"" + server.Url("/upload") + "\": open " + missing +
                                         ": no such file or directory");
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(CurlTransportTest, RequestLineCarriesEncodedPathAndQuery) {
  const auto transport = NewCurlTransport(util::Environment());
  RawServer server(
      [](const std::string&) { return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}; });
  const auto response =
      transport->Send({.url = server.Url("/gen/my sdk/ios?fixed=1"),
                       .query = {{"url", "http://docs/api?a=1&b=2"}, {"name", "x y"}}});
  ASSERT_TRUE(response) << response.error().message;
  ASSERT_EQ(server.Heads().size(), 1u);
  EXPECT_THAT(server.Heads()[0],
              ::testing::StartsWith("GET /gen/my%20sdk/ios?fixed=1&url=http%3A%2F%2Fdocs%2Fapi%3Fa%"
                                    "3D1%26b%3D2&name=x+y HTTP/1.1\r\n"));
}

TEST_F(CurlTransportTest, QueryValueWithAmpersandAndEqualsArrivesWhole) {
  LoopbackServer server;
  server.server().Post("/validate", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.params.size()) + "|" + req.get_param_value("url"),
                    "text/plain");
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  const auto response = transport->Send({.method = "POST",
                                         .url = server.Url("/validate"),
                                         .query = {{"url", "http://h/spec?x=1&y=a=b"}}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "1|http://h/spec?x=1&y=a=b");
}

// Redirects ------------------------------------------------------------------

// What a redirect target saw of the requests that reached it.
struct Landing {
  std::atomic<int> hits{0};
  std::string authorization = "<none>";
  std::string cookie = "<none>";

  void Register(httplib::Server& server) {
    server.Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      if (req.has_header("Authorization")) authorization = req.get_header_value("Authorization");
      if (req.has_header("Cookie")) cookie = req.get_header_value("Cookie");
      res.set_content("landed", "text/plain");
    });
  }
};

TEST_F(CurlTransportTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
  Landing same_origin, other_host, other_port;
  LoopbackServer host_server("127.0.0.2");
  other_host.Register(host_server.server());
  host_server.Start();
  LoopbackServer port_server("127.0.0.1");
  other_port.Register(port_server.server());
  port_server.Start();
  LoopbackServer origin;
  same_origin.Register(origin.server());
  origin.server().Get("/to-same", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/landing", 302);
  });
  origin.server().Get("/to-host", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(host_server.Url("/landing"), 301);
  });
  origin.server().Get("/to-port", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(port_server.Url("/landing"), 307);
  });
  origin.Start();
  const auto transport = NewCurlTransport(util::Environment());

  const struct {
    std::string path;
    Landing* landing;
    std::string authorization;
    std::string cookie;
  } cases[] = {
      {"/to-same", &same_origin, "Bearer t0ken", "s=1"},
      {"/to-host", &other_host, "<none>", "<none>"},
      {"/to-port", &other_port, "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    const auto response = transport->Send(
        {.url = origin.Url(c.path),
         .headers = {{"Authorization", "Bearer t0ken"}, {"Cookie", "s=1"}, {"X-Other", "kept"}}});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200) << c.path;
    EXPECT_EQ(response->body, "landed");
    EXPECT_EQ(c.landing->hits, 1) << c.path;
    EXPECT_EQ(c.landing->authorization, c.authorization) << c.path;
    EXPECT_EQ(c.landing->cookie, c.cookie) << c.path;
  }
}

TEST_F(CurlTransportTest, FinalUrlOfAFollowedRedirectIsReported) {
  Landing landing;
  LoopbackServer target("127.0.0.2");
  landing.Register(target.server());
  target.Start();
  LoopbackServer origin;
  origin.server().Get("/from", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target.Url("/landing"), 303);
  });
  origin.Start();
  const auto transport = NewCurlTransport(util::Environment());
  const auto response = transport->Send({.url = origin.Url("/from")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->effective_url, target.Url("/landing"));
}

TEST_F(CurlTransportTest, PostAnsweredWithARedirectIsNotFollowed) {
  Landing landing;
  LoopbackServer server;
  landing.Register(server.server());
  server.server().Post("/submit", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.Url("/landing"), 307);
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  const auto response =
      transport->Send({.method = "POST", .url = server.Url("/submit"), .body = "{}"});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 307);
  EXPECT_EQ(response->HeaderValue("Location"), server.Url("/landing"));
  EXPECT_EQ(landing.hits, 0);
}

TEST_F(CurlTransportTest, RedirectLoopStopsAfterTenRedirects) {
  LoopbackServer server;
  std::atomic<int> hits{0};
  server.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_redirect("/loop", 302);
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  const auto response = transport->Send({.url = server.Url("/loop")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "Get \"" + server.Url("/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(hits, 11);
}

TEST_F(CurlTransportTest, RedirectToAnotherSchemeIsRefused) {
  LoopbackServer server;
  server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd", 302);
  });
  server.server().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://user:pw@127.0.0.1/x", 301);
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/to-file",
       "redirect to \"file:///etc/passwd\" refused: unsupported protocol scheme \"file\""},
      {"/to-ftp", "redirect to \"ftp://127.0.0.1/x\" refused: unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    const auto response = transport->Send({.url = server.Url(c.path)});
    ASSERT_FALSE(response) << c.path;
    EXPECT_EQ(response.error().message, "Get \"" + server.Url(c.path) + "\": " + c.error);
  }
}

// Refusals before connecting ---------------------------------------------------

TEST_F(CurlTransportTest, RefusesBadRequestsBeforeConnecting) {
  const auto transport = NewCurlTransport(util::Environment());
  RawServer server(
      [](const std::string&) { return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}; });
  const std::string url = server.Url("/x");
  const struct {
    Request request;
    std::string error;
  } cases[] = {
      {{.url = url, .headers = {{"Authorization", "Bearer s3cret\r\nX-Injected: 1"}}},
       "Get \"" + url +
           "\": the value of header \"Authorization\" holds a line break or NUL character"},
      {{.url = url, .headers = {{"Authorization", std::string("Bearer s3cret\0", 14)}}},
       "Get \"" + url +
           "\": the value of header \"Authorization\" holds a line break or NUL character"},
      {{.url = url, .headers = {{"X-Token\n", "v"}}},
       "Get \"" + url + "\": invalid header name \"X-Token\\n\""},
      {{.method = "GET /x HTTP/1.1\r\n", .url = url},
       "Request \"" + url + "\": invalid method \"GET /x HTTP/1.1\\r\\n\""},
      {{.url = "file:///etc/passwd"},
       "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {{.method = "POST", .url = "ftp://user:pw@127.0.0.1/x"},
       "Post \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {{.url = ""}, "Get \"\": missing protocol scheme"},
      {{.url = "127.0.0.1/x"}, "Get \"127.0.0.1/x\": missing protocol scheme"},
  };
  for (const auto& c : cases) {
    const auto response = transport->Send(c.request);
    ASSERT_FALSE(response) << c.request.url;
    EXPECT_EQ(response.error().message, c.error);
    EXPECT_THAT(response.error().message, Not(HasSubstr("s3cret")));
  }
  EXPECT_TRUE(server.Heads().empty());
}

// Transport failures -----------------------------------------------------------

TEST_F(CurlTransportTest, ConnectionRefusedNamesMethodAndUrlWithoutCredentials) {
  const auto transport = NewCurlTransport(util::Environment());
  const auto response = transport->Send({.url = "http://user:s3cret@127.0.0.1:1/x"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "Get \"http://127.0.0.1:1/x\": connection refused");
  // A document URL sent in the query keeps its password out of the text too,
  // and so does a secret field of the query.
  const auto queried = transport->Send(
      {.url = "http://127.0.0.1:1/v?url=https%3A%2F%2Falice%3As3cret%40host%2Fa.json"
              "&access_token=t0ken"});
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error().message,
            "Get \"http://127.0.0.1:1/v?url=https%3A%2F%2Fhost%2Fa.json"
            "&access_token=[PRIVATE DATA HIDDEN]\": connection refused");
}

TEST_F(CurlTransportTest, PeerClosingMidBodyIsAnError) {
  const auto transport = NewCurlTransport(util::Environment());
  RawServer server([](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"};
  });
  const auto response = transport->Send({.url = server.Url("/x")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "Get \"" + server.Url("/x") +
                "\": the connection closed before the whole response body "
                "arrived (10 of 100 bytes)");
}

TEST_F(CurlTransportTest, PeerClosingWithoutAResponseIsAnError) {
  const auto transport = NewCurlTransport(util::Environment());
  RawServer server([](const std::string&) { return RawReply{""}; });
  const auto response = transport->Send({.url = server.Url("/x")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "Get \"" + server.Url("/x") +
                "\": the server closed the connection without sending a response");
}

// A request that must not be repeated never goes on a kept-alive connection:
// libcurl would send it again on a new one, unseen, when the old one turns
// out dead. Here the service reads the second submission and closes without
// an answer; it must see two submissions, not three.
TEST_F(CurlTransportTest, RequestsThatMayNotBeRepeatedAreSentOnce) {
  std::atomic<int> count = 0;
  RawServer server([&count](const std::string&) {
    switch (count++) {
      case 0:
        return RawReply{.bytes = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
                        .keep_alive = true};
      case 1:
        return RawReply{""};
      default:
        return RawReply{"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"};
    }
  });
  server.ReadBodies();
  const auto transport = NewCurlTransport(util::Environment());
  const Request submission{.method = "POST",
                           .url = server.Url("/jobs"),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = "{}",
                           .retry = RetryKind::kBeforeSend};
  const auto refused = transport->Send(submission);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 401);
  const auto second = transport->Send(submission);
  EXPECT_FALSE(second);
  EXPECT_EQ(server.Heads().size(), 2u);
  EXPECT_EQ(server.Connections(), 2);
}

// Slow answers -----------------------------------------------------------------

// Answers "/trickle" with `steps` pieces of 2 bytes, one every 100 ms (20
// bytes per second), and "/hop" with a redirect to "/trickle" after 700 ms.
class TricklingServer {
 public:
  explicit TricklingServer(std::size_t steps) {
    server_.server().Get("/trickle", [steps](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [steps](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= 2 * steps) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write("ab", 2);
          });
    });
    server_.server().Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      res.set_redirect("/trickle");
    });
    server_.Start();
  }

  std::string Url(std::string_view path) const { return server_.Url(path); }

 private:
  LoopbackServer server_;
};

// A transfer that keeps moving, but too slowly, fails as one that stopped
// does; both would otherwise hold the run until the server gives up.
TEST(CurlTransportSlowTest, TransferBelowTheLeastSpeedFails) {
  TricklingServer trickling(50);  // 5 seconds, then done
  RawServer stalled([](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true};
  });
  for (const std::string& url : {trickling.Url("/trickle"), stalled.Url("/slow")}) {
    const auto transport =
        NewCurlTransport(util::Environment(), {.low_speed_bytes = 1024, .low_speed_seconds = 1});
    const auto response = transport->Send({.url = url});
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().message,
              "Get \"" + url + "\": transfer too slow: less than 1 KiB per second for 1 second");
  }
}

// The request's limit covers the whole request, redirects included; 0 sets
// none.
TEST(CurlTransportSlowTest, RequestEndsAtItsOwnTimeOut) {
  TricklingServer server(16);  // 1.6 seconds
  const struct {
    std::string path;
    long timeout_seconds;
    std::string error;  // "" for success; else the cause, at "/trickle"
  } cases[] = {
      {"/trickle", 1, "timed out: no complete response within 1 second"},
      // 0.7 seconds for the redirect, then 1.6 for its target.
      {"/hop", 2, "timed out: no complete response within 2 seconds"},
      {"/trickle", 0, ""},
  };
  for (const auto& c : cases) {
    const auto transport = NewCurlTransport(util::Environment());
    const auto response =
        transport->Send({.url = server.Url(c.path), .timeout_seconds = c.timeout_seconds});
    if (c.error.empty()) {
      ASSERT_TRUE(response) << response.error().message;
      std::string expected;
      for (int i = 0; i < 16; ++i) expected += "ab";
      EXPECT_EQ(response->body, expected);
    } else {
      ASSERT_FALSE(response) << c.path;
      EXPECT_EQ(response.error().message, "Get \"" + server.Url("/trickle") + "\": " + c.error)
          << c.path;
    }
  }
}

// Downloads --------------------------------------------------------------------

TEST_F(CurlTransportTest, DownloadStreamsASuccessfulBodyIntoTheFile) {
  const std::string payload = std::string("PK\x03\x04\0\0", 6) + std::string(200000, 'z');
  LoopbackServer server;
  server.server().Get("/sdk.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/zip");
  });
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("{\"message\":\"no job\"}", "application/json");
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  testing::TempDir dir;
  const std::string target = dir.Join("petstore.zip");

  const auto response = transport->Send({.url = server.Url("/sdk.zip"), .download_to = target});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(testing::ReadFile(target), payload);
  if (const auto bits = testing::PermissionBits(target)) {
    EXPECT_EQ(*bits, 0644u);
  }

  const std::string other = dir.Join("other.zip");
  const auto missing = transport->Send({.url = server.Url("/missing"), .download_to = other});
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "{\"message\":\"no job\"}");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"petstore.zip"});
}

TEST_F(CurlTransportTest, FailedDownloadLeavesNoPartialFile) {
  const auto transport = NewCurlTransport(util::Environment());
  RawServer server([](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"};
  });
  testing::TempDir dir;
  testing::WriteFile(dir.path() / "kept.zip", "old");
  for (const std::string name : {"new.zip", "kept.zip"}) {
    const auto response =
        transport->Send({.url = server.Url("/sdk.zip"), .download_to = dir.Join(name)});
    ASSERT_FALSE(response) << name;
  }
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"kept.zip"});
  EXPECT_EQ(testing::ReadFile(dir.path() / "kept.zip"), "old");
}

TEST_F(CurlTransportTest, DownloadIntoAMissingDirectoryFailsClearly) {
  LoopbackServer server;
  server.server().Get("/sdk.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("zip", "application/zip");
  });
  server.Start();
  const auto transport = NewCurlTransport(util::Environment());
  testing::TempDir dir;
  const std::string target = dir.Join("absent/petstore.zip");
  const auto response = transport->Send({.url = server.Url("/sdk.zip"), .download_to = target});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "Get \"" + server.Url("/sdk.zip") + "\": cannot write " +
                                          util::Quote(target) + ": no such file or directory");
}

TEST_F(CurlTransportTest, DownloadStopsAtTheRequestsLimit) {
  // Lengths from the path: "/close/N" sends N bytes and ends the body by
  // closing; "/announce/N" announces N bytes.
  RawServer server([](const std::string& head) {
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    const std::size_t slash = path.rfind('/');
    const std::size_t size = std::stoul(path.substr(slash + 1));
    if (path.starts_with("/close/")) {
      return RawReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(size, 'z')};
    }
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                    std::string(size, 'z')};
  });
  const auto transport = NewCurlTransport(util::Environment());
  testing::TempDir dir;
  testing::WriteFile(dir.path() / "kept.zip", "old");

  const auto whole = transport->Send({.url = server.Url("/close/100"),
                                      .download_to = dir.Join("new.zip"),
                                      .max_download_bytes = 100});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(testing::ReadFile(dir.path() / "new.zip"), std::string(100, 'z'));

  const auto grown = transport->Send({.url = server.Url("/close/101"),
                                      .download_to = dir.Join("kept.zip"),
                                      .max_download_bytes = 100});
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().message,
            "Get \"" + server.Url("/close/101") + "\": the download is larger than 100 bytes");

  // Refused before a file is made: a missing directory would be the error
  // otherwise.
  const auto announced = transport->Send({.url = server.Url("/announce/101"),
                                          .download_to = dir.Join("missing/new.zip"),
                                          .max_download_bytes = 100});
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().message,
            "Get \"" + server.Url("/announce/101") + "\": the download is larger than 100 bytes");

  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"kept.zip", "new.zip"}));
  EXPECT_EQ(testing::ReadFile(dir.path() / "kept.zip"), "old");
}

TEST_F(CurlTransportTest, ARefusedDownloadLeavesTheTargetAsItWas) {
  RawServer server([](const std::string&) {
    return RawReply{"HTTP/1.1 203 OK\r\nContent-Length: 3\r\n\r\nnew"};
  });
  const auto transport = NewCurlTransport(util::Environment());
  testing::TempDir dir;
  const std::string target = testing::WriteFile(dir.path() / "kept.zip", "old");
  long status = 0;
  std::string body;
  const auto response = transport->Send(
      {.url = server.Url("/sdk.zip"),
       .download_to = target,
       .accept_download = [&](long answered, const std::string& path) -> util::Status {
         status = answered;
         body = testing::ReadFile(path);
         return util::Fail("not a zip archive");
       }});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "Get \"" + server.Url("/sdk.zip") + "\": not a zip archive");
  EXPECT_EQ(status, 203);
  EXPECT_EQ(body, "new");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"kept.zip"});
  EXPECT_EQ(testing::ReadFile(target), "old");
}

// Bodies held in memory ------------------------------------------------------

// `size` zero bytes as one gzip stream.
std::string GzipOfZeros(std::size_t size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string chunk(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::size_t left = size;;) {
    const std::size_t take = std::min(left, chunk.size());
    left -= take;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    stream.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH) {
      EXPECT_EQ(status, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&stream);
  return out;
}

TEST_F(CurlTransportTest, BodiesHeldInMemoryAreBounded) {
  const std::string endless(1 << 16, 'x');
  const std::string bomb = GzipOfZeros(std::size_t{256} << 20);
  struct Case {
    std::string name;
    RawReply reply;
    std::size_t allocation_limit;  // 0: none
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"endless 200 body without length",
       {.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", .repeat = endless},
       0,
       "response body larger than 32 MiB"},
      {"gzip bomb",
       {.bytes = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(bomb.size()) + "\r\n\r\n" + bomb},
       0,
       "response body larger than 32 MiB"},
      {"endless 302 body",
       {.bytes = "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nConnection: close\r\n\r\n",
        .repeat = endless},
       0,
       "response body larger than 32 MiB"},
      {"allocation failure in the body callback",
       {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\n\r\n" +
                 std::string(std::size_t{4} << 20, 'y')},
       std::size_t{1} << 20,
       "out of memory while receiving the response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&c](const std::string&) { return c.reply; });
    const auto transport = NewCurlTransport(util::Environment());
    const long before = PeakResidentKiB();
    util::Result<Response> response;
    {
      std::optional<testing::ScopedAllocationLimit> limit;
      if (c.allocation_limit != 0) limit.emplace(c.allocation_limit);
      response = transport->Send({.url = server.Url("/big")});
    }
    ASSERT_FALSE(response) << response->status;
    EXPECT_EQ(response.error().message, "Get \"" + server.Url("/big") + "\": " + c.cause);
    // The 256 MiB of the bomb never came to be held at once.
    EXPECT_LT(PeakResidentKiB() - before, 128 * 1024);
  }
}

TEST_F(CurlTransportTest, BodyOfExactlyTheLimitArrives) {
  const std::size_t limit = std::size_t{32} << 20;
  RawServer server([limit](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n" +
                    std::string(limit, 'z')};
  });
  const auto transport = NewCurlTransport(util::Environment());
  const auto response = transport->Send({.url = server.Url("/edge")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body.size(), limit);
}

TEST_F(CurlTransportTest, ARequestMaySetItsOwnLimit) {
  const std::size_t size = (std::size_t{32} << 20) + 1;
  RawServer server([size](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                    std::string(size, 'z')};
  });
  const auto transport = NewCurlTransport(util::Environment());
  const auto larger = transport->Send({.url = server.Url("/doc"), .max_body_bytes = size});
  ASSERT_TRUE(larger) << larger.error().message;
  EXPECT_EQ(larger->body.size(), size);
  const auto smaller =
      transport->Send({.url = server.Url("/doc"), .max_body_bytes = std::size_t{1} << 20});
  ASSERT_FALSE(smaller);
  EXPECT_EQ(smaller.error().message,
            "Get \"" + server.Url("/doc") + "\": response body larger than 1 MiB");
  EXPECT_EQ(smaller.error().kind, util::ErrorKind::kTooLarge);
}

}  // namespace
}  // namespace oxtel::host::http
