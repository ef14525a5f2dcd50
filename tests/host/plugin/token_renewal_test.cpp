/*
 * Exercises the transport that renews an expired session token. A request carrying the session's
 * access token that meets a 401 makes the wrapper post the refresh token to /oauth/token, store
 * the granted pair in the session file and send the request again; if no renewal is possible,
 * SessionExpired is thrown. The fixture builds config, context and transport in that order over a
 * fake service that records what it receives, so tests count requests to see what was sent. Some
 * tests put retry and tracing layers below the renewal, and the last two run the whole program.
 */
#include "host/plugin/token_renewal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "host/cirrova/configuration/core_config/config_repository.h"
#include "host/common/http/curl_transport.h"
#include "host/common/http/retrying_transport.h"
#include "host/common/http/tracing_transport.h"
#include "support/fake_services.h"
#include "support/http_raw_server.h"
#include "support/program.h"
#include "support/session_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::host::plugin {
namespace {

namespace fs = std::filesystem;
using testing::FakeAnswer;
using testing::FakeService;
using ::testing::HasSubstr;
using testing::JsonAnswer;
using ::testing::Not;
using testing::RecordedRequest;

// The session stores the scheme in lower case while requests send "Bearer old-access", so the
// wrapper has to recognise its token despite the different case of the scheme.
constexpr char kOldAccess[] = "bearer old-access";
constexpr char kRefresh[] = "refresh-1";
// Both tokens differ from the stored ones, so a test can see that the access token and the refresh
// token were both replaced.
constexpr char kGranted[] =
    R"({"access_token":"new-access","token_type":"bearer","refresh_token":"refresh-2"})";

// The API and the token endpoint on one fake; the session file names both.
class TokenRenewalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("CIRROVA_HOME", dir.Join("host"));
    env.Set("CF_HOME",
            testing::WriteSessionFile(dir.path() / "cf", {.target = service.Url(),
                                                          .access_token = kOldAccess,
                                                          .refresh_token = kRefresh,
                                                          .uaa_endpoint = service.Url()}));
    // An error while loading the session fails the test here, before a request could give a
    // misleading result.
    config = configuration::core_config::NewCoreConfig(
        env, [](const std::string& message) { FAIL() << message; });
    context = NewPluginContext("Oxtel-sdk-gen", config, env);
    transport = NewTokenRenewingTransport(http::NewCurlTransport(env), *context);
  }

  // 401 to the old token, 200 to the new one.
  void ApiAcceptsOnlyTheNewToken(std::string_view method, std::string_view path) {
    // The comparison is exact, so a renewed request passes only with a capital "Bearer", although
    // the grant names the type "bearer".
    service.Handle(method, path, [](const RecordedRequest& request) {
      if (request.Header("Authorization") == "Bearer new-access") return JsonAnswer("{}");
      return JsonAnswer(R"({"description":"expired"})", 401);
    });
  }

  // Sends `count` requests with the old token at once: how many were answered
  // 200, and how many ended with SessionExpired.
  std::pair<int, int> SendConcurrently(int count) {
    // Atomic because the sending threads increment both counters at the same time.
    std::atomic<int> ok{0};
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&] {
        // SessionExpired has to be caught inside the thread, since an exception that leaves a
        // thread's function terminates the process. A transport error or another status raises
        // neither counter, so a sum below count reveals it.
        try {
          const auto response =
              transport->Send({.url = service.Url("/v2/apps"),
                               .headers = {{"Authorization", "Bearer old-access"}}});
          if (response && response->status == 200) ++ok;
        } catch (const SessionExpired&) {
          ++ended;
        }
      });
    }
    // The threads hold references to the local counters, so all of them must end before the
    // function returns.
    for (auto& thread : threads) thread.join();
    return {ok.load(), ended.load()};
  }

  // The tokens as a fresh reader of the session file sees them.
  std::pair<std::string, std::string> StoredTokens() {
    // A new config has to load the file, so this shows what was saved to disk and not just what
    // the fixture's config holds in memory.
    auto reread = configuration::core_config::NewCoreConfig(env, [](const std::string&) {});
    return {reread->AccessToken(), reread->RefreshToken()};
  }

  testing::TempDir dir;
  util::Environment env;
  FakeService service;
  std::shared_ptr<configuration::core_config::ReadWriter> config;
  // Declared before transport, which is built over *context, so that the context is destroyed
  // after it.
  std::unique_ptr<PluginContext> context;
  std::shared_ptr<http::Transport> transport;
};

TEST_F(TokenRenewalTest, A401IsRenewedOnceAndTheRequestRepeated) {
  ApiAcceptsOnlyTheNewToken("GET", "/v2/apps");
  service.Answer("POST", "/oauth/token", 200, kGranted);

  const auto response = transport->Send(
      {.url = service.Url("/v2/apps"), .headers = {{"Authorization", "Bearer old-access"}}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  // The stored access token is the granted type and token joined by a space: "bearer" and
  // "new-access".
  EXPECT_EQ(StoredTokens(),
            std::make_pair(std::string("bearer new-access"), std::string("refresh-2")));
  const auto refreshes = service.RequestsTo("POST", "/oauth/token");
  ASSERT_EQ(refreshes.size(), 1u);
  // The form carries the refresh token that was stored before the renewal, and scope is sent
  // empty.
  EXPECT_EQ(refreshes[0].body, "refresh_token=refresh-1&grant_type=refresh_token&scope=");

  // A later request built from the old token goes out with the new one.
  const auto later = transport->Send(
      {.url = service.Url("/v2/apps"), .headers = {{"Authorization", "Bearer old-access"}}});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
  const auto api = service.RequestsTo("GET", "/v2/apps");
  // Three in all: the 401, its repeat, and the later request, which went out with the new token at
  // once and so met no 401 of its own.
  ASSERT_EQ(api.size(), 3u);
  EXPECT_EQ(api[1].Header("Authorization"), "Bearer new-access");
  EXPECT_EQ(api[2].Header("Authorization"), "Bearer new-access");
}

// The session cannot go on: the request that met the 401, and every later one
// with the old token, ends the command with the refresher's reason.
TEST_F(TokenRenewalTest, ARefusedRenewalEndsTheCommandAndKeepsTheTokens) {
  ApiAcceptsOnlyTheNewToken("GET", "/v2/apps");
  service.Answer("POST", "/oauth/token", 401,
                 R"({"error":"invalid-token","error_description":"refresh-1 expired"})");
  // The first pass asks for a renewal and is refused. The second sends its request, meets the 401
  // again and must throw the same reason without asking the token endpoint a second time.
  for (int i = 0; i < 2; ++i) {
    try {
      (void)transport->Send(
          {.url = service.Url("/v2/apps"), .headers = {{"Authorization", "Bearer old-access"}}});
      ADD_FAILURE() << "no SessionExpired";
    } catch (const SessionExpired& expired) {
      // The endpoint's description quotes the refresh token, and the reason must show the
      // placeholder in its place.
      EXPECT_EQ(expired.reason, "Invalid auth token: [PRIVATE DATA HIDDEN] expired");
    }
  }
  // One attempt per run, whatever follows.
  EXPECT_EQ(service.RequestsTo("POST", "/oauth/token").size(), 1u);
  // One GET per pass: a request whose renewal was refused is not repeated.
  EXPECT_EQ(service.RequestsTo("GET", "/v2/apps").size(), 2u);
  EXPECT_EQ(StoredTokens(), std::make_pair(std::string(kOldAccess), std::string(kRefresh)));
}

TEST_F(TokenRenewalTest, OnlyRequestsCarryingTheSessionTokenAreRenewed) {
  service.Answer("GET", "/other", 401, "no");
  // The endpoint would grant a renewal, so the empty list at the end shows that none was asked
  // for, not that one failed.
  service.Answer("POST", "/oauth/token", 200, kGranted);
  // The first request has no Authorization header at all, the second a token that is not the
  // session's. Both get their 401 back as an ordinary response.
  for (const std::vector<http::Header>& headers :
       {std::vector<http::Header>{}, {{"Authorization", "Bearer someone-else"}}}) {
    const auto response = transport->Send({.url = service.Url("/other"), .headers = headers});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
  }
  EXPECT_TRUE(service.RequestsTo("POST", "/oauth/token").empty());
}

// The header goes only to the URL's own origin, and a 401 is a reason to
// renew only where the token went: a 401 after a redirect, to another host
// or on the same one, is answered as it is and renews nothing.
TEST_F(TokenRenewalTest, A401AfterARedirectRenewsNothing) {
  // A second loopback address, so that the redirect to storage leaves the origin the header was
  // meant for.
  FakeService storage("127.0.0.2");
  storage.Answer("GET", "/pets.zip", 401, R"({"message":"who are you"})");
  service.Answer("GET", "/elsewhere.zip",
                 FakeAnswer{.status = 302,
                            .body = "",
                            .content_type = "text/plain",
                            .headers = {{"Location", storage.Url("/pets.zip")}}});
  service.Answer("GET", "/moved.zip",
                 FakeAnswer{.status = 302,
                            .body = "",
                            .content_type = "text/plain",
                            .headers = {{"Location", "/v2/apps"}}});
  // /moved.zip leads here. The handler answers 401 to anything but the new token, so the
  // redirected request fails whether or not the old token came along.
  ApiAcceptsOnlyTheNewToken("GET", "/v2/apps");
  service.Answer("POST", "/oauth/token", 200, kGranted);
  for (const std::string path : {"/elsewhere.zip", "/moved.zip"}) {
    const auto response = transport->Send(
        {.url = service.Url(path), .headers = {{"Authorization", "Bearer old-access"}}});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 401) << path;
  }
  // Only /elsewhere.zip leads to storage, so the first recorded request is the redirected one.
  EXPECT_FALSE(storage.Requests().at(0).HasHeader("Authorization"));
  EXPECT_TRUE(service.RequestsTo("POST", "/oauth/token").empty());
  EXPECT_EQ(StoredTokens(), std::make_pair(std::string(kOldAccess), std::string(kRefresh)));
}

TEST_F(TokenRenewalTest, WithoutARefreshTokenTheCommandEndsAndNothingIsAsked) {
  // This session file names no refresh token. It lies in a directory of its own, and the config,
  // context and transport are rebuilt because those from SetUp were made from the first file.
  env.Set("CF_HOME",
          testing::WriteSessionFile(dir.path() / "cf2", {.target = service.Url(),
                                                         .access_token = kOldAccess,
                                                         .uaa_endpoint = service.Url()}));
  config = configuration::core_config::NewCoreConfig(env, [](const std::string&) {});
  // Destroys the context that the current transport was built over, so the transport must be
  // replaced before the next Send.
  context = NewPluginContext("Oxtel-sdk-gen", config, env);
  transport = NewTokenRenewingTransport(http::NewCurlTransport(env), *context);
  ApiAcceptsOnlyTheNewToken("GET", "/v2/apps");
  // A grant is on offer, so the throw can come only from the missing refresh token.
  service.Answer("POST", "/oauth/token", 200, kGranted);
  EXPECT_THROW((void)transport->Send({.url = service.Url("/v2/apps"),
                                      .headers = {{"Authorization", "Bearer old-access"}}}),
               SessionExpired);
  EXPECT_TRUE(service.RequestsTo("POST", "/oauth/token").empty());
  EXPECT_EQ(StoredTokens().first, kOldAccess);
}

// Requests that wait for a renewal share its outcome, a refusal too.
TEST_F(TokenRenewalTest, Concurrent401sShareOneRenewal) {
  ApiAcceptsOnlyTheNewToken("GET", "/v2/apps");
  service.Answer("POST", "/oauth/token", 200, kGranted);
  // Each of the eight requests must end with 200, whether it met the 401 itself or started after
  // the renewal and went out with the new token straight away.
  EXPECT_EQ(SendConcurrently(8), std::make_pair(8, 0));
  EXPECT_EQ(service.RequestsTo("POST", "/oauth/token").size(), 1u);
}

TEST_F(TokenRenewalTest, Concurrent401sShareOneRefusal) {
  ApiAcceptsOnlyTheNewToken("GET", "/v2/apps");
  // A 400 here counts as a refusal just like the 401 in the earlier test.
  service.Answer("POST", "/oauth/token", 400, R"({"error":"invalid_grant"})");
  // Requests that come after the refusal must throw as well, without a renewal attempt of their
  // own; otherwise the count below would exceed one.
  EXPECT_EQ(SendConcurrently(8), std::make_pair(0, 8));
  EXPECT_EQ(service.RequestsTo("POST", "/oauth/token").size(), 1u);
}

TEST_F(TokenRenewalTest, APostIsRepeatedWithTheSameBytes) {
  ApiAcceptsOnlyTheNewToken("POST", "/upload");
  service.Answer("POST", "/oauth/token", 200, kGranted);
  std::string bytes = "openapi: 3.0.0\n";
  // The explicit length keeps the leading zero byte, at which a plain C string would end. With it
  // and 0xff the body is not text, so treating it as a string with a terminator or as UTF-8 would
  // show.
  bytes += std::string("\0\x01\xff", 3);
  const auto response = transport->Send(
      {.method = "POST",
       .url = service.Url("/upload"),
       .headers = {{"Authorization", "Bearer old-access"}, {"Content-Type", "application/x-yaml"}},
       .body = bytes});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  const auto uploads = service.RequestsTo("POST", "/upload");
  // The upload that met the 401 and its repeat; both must carry the full body and the caller's
  // other headers.
  ASSERT_EQ(uploads.size(), 2u);
  for (const auto& upload : uploads) {
    EXPECT_EQ(upload.body, bytes);
    EXPECT_EQ(upload.Header("Content-Type"), "application/x-yaml");
  }
}

// The renewal wrapper hands the caller's body bytes on; it never copies them.
TEST_F(TokenRenewalTest, TheBodyIsPassedOnWithoutACopy) {
  class Recording final : public http::Transport {
   public:
    util::Result<http::Response> Send(const http::Request& request) override {
      // Keeps the address of the bytes instead of the bytes, so the test can tell the same buffer
      // from an equal copy.
      seen = request.body->data();
      return http::Response{.status = 200};
    }
    const char* seen = nullptr;
  };
  const auto inner = std::make_shared<Recording>();
  const auto renewing = NewTokenRenewingTransport(inner, *context);
  // The request carries the session token, so it takes the path on which the wrapper may have to
  // send it again, where copying a body of 1 MiB would be tempting.
  const http::Request request{.method = "POST",
                              .url = service.Url("/upload"),
                              .headers = {{"Authorization", "Bearer old-access"}},
                              .body = std::string(1 << 20, 'd')};
  ASSERT_TRUE(renewing->Send(request));
  // The request is still alive here, so equal addresses mean that the inner transport saw the
  // caller's own buffer.
  EXPECT_EQ(inner->seen, request.body->data());
}

// The whole program: an upload that meets an expired token passes after the
// renewal, and no spelling of the refresh token reaches the output.
// With the retry layer below the renewal, as the plugin composes them: a
// transient answer is asked again, a 401 renews once and resends once, and
// a 401 that a resent request meets after further retries renews nothing.
TEST_F(TokenRenewalTest, RetriesBelowTheRenewalNeverRenewTwice) {
  std::vector<std::chrono::nanoseconds> pauses;
  // The sleep function only records the pause and random is fixed at 0.0, so the retries neither
  // wait nor vary between runs.
  transport = NewTokenRenewingTransport(
      http::NewRetryingTransport(
          http::NewCurlTransport(env),
          {.sleep = [&pauses](std::chrono::nanoseconds pause) { pauses.push_back(pause); },
           .random = [] { return 0.0; }}),
      *context);
  int calls = 0;
  // 503, then 401 to the old token; 503, then 401 to the new one too.
  service.Handle("GET", "/v2/apps", [&calls](const RecordedRequest&) {
    // Even calls answer 503, odd ones 401. Call 0 is retried, call 1 triggers the renewal, call 2
    // carries the new token and is retried, and call 3 is the 401 that the caller gets.
    return calls++ % 2 == 0 ? JsonAnswer("{}", 503) : JsonAnswer(R"({"description":"no"})", 401);
  });
  service.Answer("POST", "/oauth/token", 200, kGranted);

  const auto response = transport->Send(
      {.url = service.Url("/v2/apps"), .headers = {{"Authorization", "Bearer old-access"}}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 401);
  EXPECT_EQ(service.RequestsTo("POST", "/oauth/token").size(), 1u);
  const auto requests = service.RequestsTo("GET", "/v2/apps");
  // Two requests with the old token, then two with the new one. The retry layer repeats a request
  // with the header it was given; only the renewal changes it.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer old-access");
  EXPECT_EQ(requests[2].Header("Authorization"), "Bearer new-access");
  // One pause for each 503. The repeat after the renewal does not wait.
  EXPECT_EQ(pauses.size(), 2u);
}

// The plugin's stack, over a service that reads the renewed submission and
// closes the kept-alive connection without answering: the job is submitted
// twice in all (the first time it met the 401), never a third time unseen,
// and the trace shows both.
TEST_F(TokenRenewalTest, ASubmissionIsRepeatedOnlyForTheRenewal) {
  std::atomic<int> submissions = 0;
  testing::RawServer api([&submissions](const std::string&) {
    // The first reply keeps the connection open, so the renewed submission can reuse it. The
    // second sends no bytes, which leaves the client unsure whether the job was taken. A third
    // submission would get 201 and make the test fail, since an error is expected.
    switch (submissions++) {
      case 0:
        return testing::RawReply{
            .bytes = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}",
            .keep_alive = true};
      case 1:
        return testing::RawReply{""};
      default:
        return testing::RawReply{"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}"};
    }
  });
  api.ReadBodies();
  service.Answer("POST", "/oauth/token", 200, kGranted);
  std::atomic<int> traced = 0;
  // Tracing sits below the retry layer, so every attempt that layer makes is counted, not just the
  // first.
  transport = NewTokenRenewingTransport(
      http::NewRetryingTransport(http::NewTracingTransport(http::NewCurlTransport(env),
                                                           [&traced](std::string_view block) {
                                                             if (block.starts_with("REQUEST:"))
                                                               ++traced;
                                                           }),
                                 {.sleep = [](std::chrono::nanoseconds) {}}),
      *context);

  const auto response = transport->Send(
      {.method = "POST",
       .url = api.Url("/sdkgen/api/generator"),
       .headers = {{"Authorization", "Bearer old-access"}, {"Content-Type", "application/json"}},
       .body = "{}",
       .retry = http::RetryKind::kBeforeSend});
  // The service had already read the submission, so with kBeforeSend the lost answer is reported
  // as an error and not retried.
  EXPECT_FALSE(response);
  const auto heads = api.Heads();
  // Counted at the server, while traced is counted in the client. Both being 2 shows that the
  // layer under the trace resent nothing by itself.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_THAT(heads[1], HasSubstr("Authorization: Bearer new-access"));
  EXPECT_EQ(traced, 2);
}

TEST(TokenRenewalProgramTest, ValidateUploadSurvivesAnExpiredToken) {
  FakeService service;
  testing::ProgramHarness program;
  // The characters +, / and = change under form encoding, which gives this token two spellings to
  // look for: the plain one and r%2B1%2F2%3D3.
  const std::string refresh = "r+1/2=3";
  program.env().Set("CF_HOME", testing::WriteSessionFile(program.dir().path() / "cf",
                                                         {.target = service.Url(),
                                                          .access_token = kOldAccess,
                                                          .refresh_token = refresh,
                                                          .space_guid = "space-1",
                                                          .space_name = "dev",
                                                          .uaa_endpoint = service.Url()}));
  service.Handle("POST", "/sdkgen/api/validate/upload", [](const RecordedRequest& request) {
    // The first upload carries the stored token and gets the 401 below; the repeat after the
    // renewal passes.
    if (request.Header("Authorization") == "Bearer new-access") {
      return JsonAnswer(R"({"status": "PASS", "details": {}})");
    }
    return JsonAnswer(R"({"message":"token expired"})", 401);
  });
  service.Answer("POST", "/oauth/token", 200, kGranted);
  const fs::path spec = program.dir().path() / "petstore.yaml";
  testing::WriteFile(spec, "openapi: 3.0.0\n");

  const testing::ProgramResult result = program.Run({"validate", spec.string()});
  EXPECT_EQ(result.status, 0) << result.out;
  // The output is that of an ordinary success, with no word about the renewal.
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  const auto uploads = service.RequestsTo("POST", "/sdkgen/api/validate/upload");
  // Each upload has a single part, and the repeat must send the same file content under the same
  // file name as the first.
  ASSERT_EQ(uploads.size(), 2u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  ASSERT_EQ(uploads[1].parts.size(), 1u);
  EXPECT_EQ(uploads[1].parts[0].content, uploads[0].parts[0].content);
  EXPECT_EQ(uploads[1].parts[0].filename, uploads[0].parts[0].filename);
  // The encoded spelling is the one sent in the body of the renewal request, so both are searched
  // for in standard output and standard error.
  for (const std::string& spelling : {refresh, std::string("r%2B1%2F2%3D3")}) {
    EXPECT_THAT(result.out + result.err, Not(HasSubstr(spelling)));
  }
}

// An expired session that cannot be renewed, because the token endpoint
// refuses the refresh or the session holds no refresh token, ends every
// command with a failure that says so and how to log in again.
TEST(TokenRenewalProgramTest, AnUnrenewableSessionEndsEveryCommandSayingSo) {
  FakeService service;
  testing::ProgramHarness program;
  const fs::path spec = program.dir().path() / "petstore.yaml";
  testing::WriteFile(spec, "openapi: 3.0.0\n");
  fs::create_directories(program.dir().path() / "sdk");
  const std::string expired = R"({"description":"token expired"})";
  // Each of the three commands meets an endpoint that answers 401 whatever token it gets, so none
  // can succeed by another way.
  service.Answer("POST", "/sdkgen/api/validate", 401, expired);
  service.Answer("POST", "/sdkgen/api/generator/upload/android", 401, expired);
  service.Answer("GET", "/v2/spaces/space-1/apps", 401, expired);
  service.Answer("POST", "/oauth/token", 401,
                 R"({"error":"invalid-token","error_description":"refresh-1 has expired"})");
  // A specification given by URL, one uploaded from a file and a plain listing, so that the
  // failure is checked on three different requests.
  const std::vector<std::string> commands[] = {
      {"validate", "https://specs.example.com/petstore.json"},
      {"generate", spec.string(), "pets", "--android", "--output",
       (program.dir().path() / "sdk").string()},
      {"list"},
  };
  // The number of renewal requests expected from each command: one when a refresh token is stored
  // and refused, none when there is nothing to send.
  const struct {
    std::string refresh;
    std::string reason;
    std::size_t refreshes;
  } sessions[] = {
      {kRefresh, "Invalid auth token: [PRIVATE DATA HIDDEN] has expired", 1},
      {"", "no refresh token is stored to renew the access token with", 0},
  };
  for (const auto& session : sessions) {
    // Overwrites the same session file for each case, so the commands that follow run with this
    // case's refresh token.
    program.env().Set("CF_HOME", testing::WriteSessionFile(program.dir().path() / "cf",
                                                           {.target = service.Url(),
                                                            .access_token = kOldAccess,
                                                            .refresh_token = session.refresh,
                                                            .space_guid = "space-1",
                                                            .space_name = "dev",
                                                            .uaa_endpoint = service.Url()}));
    for (const std::vector<std::string>& args : commands) {
      // The service keeps its recorded requests across commands, so only the difference tells what
      // this run sent. Each run is a new one and may try the renewal again.
      const std::size_t before = service.RequestsTo("POST", "/oauth/token").size();
      const testing::ProgramResult result = program.Run(args);
      EXPECT_EQ(result.status, 1) << args[0];
      // The failure is printed on standard output here; the run with --json below expects it on
      // standard error.
      EXPECT_EQ(result.out, "FAILED\nThe session has expired and could not be renewed: " +
                                session.reason + "\nUse 'cirrova login' to log in again.\n\n")
          << args[0];
      EXPECT_EQ(service.RequestsTo("POST", "/oauth/token").size() - before, session.refreshes)
          << args[0];
    }
  }
  // With --json the failure goes to standard error, and nothing to standard
  // output.
  const testing::ProgramResult json =
      program.Run({"validate", "https://specs.example.com/petstore.json", "--json"});
  // The environment still points to the last session, the one without a refresh token, so this run
  // fails for that reason.
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "");
  EXPECT_TRUE(json.err.starts_with("FAILED\nThe session has expired and could not be renewed: "))
      << json.err;
}

}  // namespace
}  // namespace oxtel::host::plugin
