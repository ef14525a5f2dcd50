/*
 * Sends requests through the REST client to a real HTTP server on the loopback interface and
 * checks what travels each way. A test sets the canned reply with Answer, calls client_.Do, then
 * looks at the returned response or error, at the result objects it passed in, and through Seen at
 * the header lines that arrived. The server's handler and the test body share the reply and the
 * recorded lines, so both sides take the same mutex.
 */
#include "host/common/rest/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>

#include "host/common/http/curl_transport.h"
#include "support/http_server.h"

namespace oxtel::host::rest {
namespace {

using testing::LoopbackServer;

struct Job {
  std::string ID;
  int Attempts = 0;
};
// The argument carries only a type, so the member table can be had without a Job object.
// Argument-dependent lookup still finds this overload, because Job's namespace is associated with
// std::type_identity<Job>.
constexpr auto JsonMembers(std::type_identity<Job>) {
  return std::tuple{json::Bind("id", &Job::ID), json::Bind("attempts", &Job::Attempts)};
}

struct Refusal {
  std::string Message;
};
constexpr auto JsonMembers(std::type_identity<Refusal>) {
  return std::tuple{json::Bind("message", &Refusal::Message)};
}

// A server whose /answer replies with the status, body and media type the
// test sets, and records the header lines of the last request.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/answer", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Without the clearing, lines from an earlier request in the same test would mix with the
      // latest ones.
      seen_.clear();
      // The multimap keeps repeated names, so a header sent twice shows up as two values and fails
      // an ElementsAre check for one.
      for (const auto& [name, value] : req.headers) seen_.emplace(name, value);
      res.status = status_;
      // An empty body leaves the content unset, so the reply then carries no media type either.
      if (!body_.empty()) res.set_content(body_, type_);
    });
    server_.Start();
  }

  // The reply stays in force for later requests until the next call, so it must be set before the
  // request that should get it.
  void Answer(int status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    type_ = std::move(type);
  }

  // Names match without regard to case, through the map's comparator. A name that was not sent
  // gives an empty vector.
  std::vector<std::string> Seen(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> values;
    const auto [first, last] = seen_.equal_range(name);
    for (auto it = first; it != last; ++it) values.push_back(it->second);
    return values;
  }

  Request Get() const { return Request(server_.Url("/answer")); }

  LoopbackServer server_;
  Client client_{.HTTPClient = http::NewCurlTransport(util::Environment()), .DefaultHeader = {}};

 private:
  // Guards the four fields below, which the handler uses while it serves a request.
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string type_;
  std::multimap<std::string, std::string, httplib::detail::ci> seen_;
};

TEST_F(ClientTest, DecodesASuccessfulAnswerAndSendsTheDefaultHeaderLines) {
  // The "extra" member has no counterpart in Job and must not make decoding fail.
  Answer(200, R"({"id":"j-1","attempts":3,"extra":true})");
  client_.DefaultHeader = {{"user-agent", "default-agent"}, {"x-tenant", "t1"}};
  Job job;
  Refusal refusal{"untouched"};
  const auto response = client_.Do(Get().Set("User-Agent", "mine"), &job, &refusal);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(job.ID, "j-1");
  EXPECT_EQ(job.Attempts, 3);
  EXPECT_EQ(refusal.Message, "untouched");

  // The request's own User-Agent displaces the default one despite the different case, while
  // x-tenant passes through because the request does not set it.
  EXPECT_THAT(Seen("User-Agent"), ::testing::ElementsAre("mine"));
  EXPECT_THAT(Seen("X-Tenant"), ::testing::ElementsAre("t1"));
  EXPECT_THAT(Seen("Accept"), ::testing::ElementsAre("application/json"));
  EXPECT_THAT(Seen("Content-Type"), ::testing::ElementsAre("application/json"));
}

TEST_F(ClientTest, TheCallersAcceptAndContentTypeWin) {
  Answer(204, "");
  const auto response =
      client_.Do(Get().Set("accept", "text/plain").Set("content-type", "text/yaml"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_THAT(Seen("Accept"), ::testing::ElementsAre("text/plain"));
  EXPECT_THAT(Seen("Content-Type"), ::testing::ElementsAre("text/yaml"));
}

TEST_F(ClientTest, AnEmptySuccessfulBodyFailsOnlyWhenAResultWantsIt) {
  Answer(200, "");
  Job job;
  const auto decoded = client_.Do(Get(), &job);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind, Error::Kind::kEmptyResponseBody);
  EXPECT_EQ(decoded.error().message, "empty response body");

  // The same empty 200 reply is a success once no result is asked for, whether the pointers are
  // left out or null.
  EXPECT_TRUE(client_.Do(Get()));
  EXPECT_TRUE(client_.Do(Get(), nullptr, nullptr));
}

TEST_F(ClientTest, AStreamResultReceivesTheBodyUnchanged) {
  // Neither the text nor the media type is JSON, so this passes only if a stream result bypasses
  // decoding.
  Answer(200, "not json at all\n", "text/plain");
  std::ostringstream out;
  const auto response = client_.Do(Get(), &out);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(out.str(), "not json at all\n");
}

TEST_F(ClientTest, ABadlyTypedSuccessfulBodyFailsAndLeavesTheResultAlone) {
  // The id is valid and only attempts has the wrong type, so an unchanged ID shows that no
  // half-decoded Job is written.
  Answer(200, R"({"id":"j-2","attempts":"many"})");
  Job job{"before", 1};
  const auto response = client_.Do(Get(), &job);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Error::Kind::kFailure);
  EXPECT_EQ(job.ID, "before");
  EXPECT_EQ(job.Attempts, 1);
}

TEST_F(ClientTest, ARefusalInJsonFillsTheErrorResultWithoutAnError) {
  Answer(403, R"({"message":"not yours"})");
  Job job{"before", 1};
  Refusal refusal;
  const auto response = client_.Do(Get(), &job, &refusal);
  // A decoded refusal counts as a response, so callers have to look at the status and not only at
  // whether Do succeeded.
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 403);
  EXPECT_EQ(refusal.Message, "not yours");
  EXPECT_EQ(job.ID, "before");
}

TEST_F(ClientTest, ARefusalThatTheErrorResultCannotTakeIsAnErrorResponse) {
  struct Case {
    int status;
    std::string body;
    bool withErrorResult;
  };
  // In turn: a body that is not JSON, a good body with no error result to fill, a member of the
  // wrong type, an empty body, and a redirect status, which is not a success either.
  const Case cases[] = {
      {502, "<html>bad gateway</html>", true},
      {404, R"({"message":"gone"})", false},
      {500, R"({"message":42})", true},
      {401, "", true},
      {302, "moved", true},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body, "text/html");
    Refusal refusal{"untouched"};
    const auto response = client_.Do(Get(), nullptr, c.withErrorResult ? &refusal : nullptr);
    ASSERT_FALSE(response) << c.status;
    EXPECT_EQ(response.error().kind, Error::Kind::kErrorResponse);
    EXPECT_EQ(response.error().response.StatusCode, c.status);
    // The raw body is kept whole in the error, even when it is empty or could not be decoded.
    EXPECT_EQ(response.error().response.Message, c.body);
    EXPECT_EQ(response.error().message, "Error response from server. Status code: " +
                                            std::to_string(c.status) + "; message: " + c.body);
    EXPECT_EQ(refusal.Message, "untouched");
  }
}

TEST_F(ClientTest, BuildAndTransportFailuresComeBackUnchanged) {
  const auto unbuilt = client_.Do(Request("no-scheme").Query("a", "b"));
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error().kind, Error::Kind::kFailure);
  EXPECT_EQ(unbuilt.error().message, "parse \"no-scheme\": missing protocol scheme");

  const auto unsent = client_.Do(Request("ftp://127.0.0.1/x"));
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().kind, Error::Kind::kFailure);
  EXPECT_EQ(unsent.error().message,
            "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");

  // A client without a transport reports a failure instead of dereferencing the null.
  const auto noClient = Client{}.Do(Get());
  ASSERT_FALSE(noClient);
  EXPECT_EQ(noClient.error().kind, Error::Kind::kFailure);
}

}  // namespace
}  // namespace oxtel::host::rest
