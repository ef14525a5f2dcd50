#include "sdk/common/http/tracing_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace oxtel::sdk::http {
namespace {

// Answers every request with what the test chose.
struct Scripted : Transport {
  std::function<util::Result<Response>(const Request&)> answer;
  util::Result<Response> Send(const Request& request) override { return answer(request); }
};

class TracingTransportTest : public ::testing::Test {
 protected:
  // The trace of one exchange: the request block and the answer block.
  std::string Trace(const Request& request, util::Result<Response> answer,
                    std::size_t max_body_bytes = 4096) {
    auto inner = std::make_shared<Scripted>();
    inner->answer = [&answer](const Request&) { return answer; };
    std::string trace;
    auto transport = NewTracingTransport(
        inner, [&trace](std::string_view block) { trace += block; },
        {.max_body_bytes = max_body_bytes,
         .now = [] { return std::chrono::system_clock::from_time_t(1700000000); }});
    const auto result = transport->Send(request);
    EXPECT_EQ(result.has_value(), answer.has_value());
    return trace;
  }
};

TEST_F(TracingTransportTest, WritesRequestAndResponseBlocks) {
  Response answer{.status = 201,
                  .headers = {{"Content-Type", "application/json"}, {"X-Id", "7"}},
                  .body = R"({"id": 7})"};
  const std::string trace = Trace({.method = "POST",
                                   .url = "https://api.example.test/v2/apps?page=1",
                                   .headers = {{"Accept", "application/json"}},
                                   .query = {{"q", "a b"}},
                                   .body = R"({"name": "pets"})"},
                                  answer);
  EXPECT_EQ(trace,
            "REQUEST: [2023-11-14T22:13:20Z]\n"
            "POST https://api.example.test/v2/apps?page=1&q=a+b\n"
            "Accept: application/json\n"
            "\n"
            "{\"name\": \"pets\"}\n"
            "\n"
            "RESPONSE: [2023-11-14T22:13:20Z]\n"
            "HTTP 201\n"
            "Content-Type: application/json\n"
            "X-Id: 7\n"
            "\n"
            "{\"id\": 7}\n"
            "\n");
}

TEST_F(TracingTransportTest, ATransportErrorIsTheAnswer) {
  const std::string trace = Trace({.url = "http://user:pw@127.0.0.1:1/x"},
                                  util::Fail("Get \"http://127.0.0.1:1/x\": connection refused"));
  EXPECT_NE(trace.find("GET http://127.0.0.1:1/x\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("pw@"), std::string::npos) << trace;
  EXPECT_NE(trace.find("RESPONSE: [2023-11-14T22:13:20Z]\n"
                       "Get \"http://127.0.0.1:1/x\": connection refused\n"),
            std::string::npos)
      << trace;
}

// Every place a credential may stand in: headers, a form body, a JSON body,
// the URL's query, appended query fields, and an answer that echoes what it
// was sent.
TEST_F(TracingTransportTest, SecretsAreMaskedWhereverTheyStand) {
  const std::vector<std::string> secrets = {
      "eyJhbGciOi.access.sig", "refresh-7f3a/x+y", "hunter2!pw",   "new-access-91",
      "new-refresh-92",        "session=abc123",   "query-token-5"};
  Response answer{.status = 400,
                  .headers = {{"Set-Cookie", "session=abc123"}},
                  .body = R"({"access_token" : "new-access-91", "Refresh_Token":"new-refresh-92",)"
                          R"( "echo": "refresh-7f3a/x+y and bearer eyJhbGciOi.access.sig"})"};
  const std::string trace = Trace(
      {.method = "POST",
       .url = "https://uaa.example.test/oauth/token?access_token=query-token-5",
       .headers = {{"authorization", "bearer eyJhbGciOi.access.sig"}, {"Cookie", "session=abc123"}},
       .query = {{"password", "hunter2!pw"}},
       .body = "grant_type=refresh_token&refresh_token=refresh-7f3a%2Fx%2By&scope="},
      answer);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;
  }
  EXPECT_NE(trace.find("authorization: [PRIVATE DATA HIDDEN]\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("grant_type=refresh_token&refresh_token=[PRIVATE DATA HIDDEN]&scope="),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(R"("Refresh_Token":"[PRIVATE DATA HIDDEN]")"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\"echo\": \"[PRIVATE DATA HIDDEN] and [PRIVATE DATA HIDDEN]\""),
            std::string::npos)
      << trace;

  const std::string json_trace =
      Trace({.method = "POST",
             .url = "https://login.example.test/",
             .body = R"({"username": "dev", "password": "s3cr\"et-pw"})"},
            Response{.status = 200});
  EXPECT_EQ(json_trace.find("s3cr"), std::string::npos) << json_trace;
  EXPECT_NE(json_trace.find(R"("password": "[PRIVATE DATA HIDDEN]")"), std::string::npos)
      << json_trace;
}

TEST_F(TracingTransportTest, LongBodiesAreCutAndBinaryOnesSummarised) {
  const std::string trace = Trace(
      {.url = "http://h/"}, Response{.status = 200, .body = std::string(10, 'a') + "é" + "z"}, 11);
  // The cut falls inside "é" and moves back to its start.
  EXPECT_NE(trace.find("\naaaaaaaaaa\n[... 3 more bytes not shown]\n"), std::string::npos) << trace;

  const std::string binary = Trace(
      {.url = "http://h/"}, Response{.status = 200, .body = std::string("PK\x03\x04\xff", 5)});
  EXPECT_NE(binary.find("\n[5 bytes of binary data]\n"), std::string::npos) << binary;

  const std::string escapes =
      Trace({.url = "http://h/"}, Response{.status = 200, .body = "a\x1b[2Jb"});
  EXPECT_EQ(escapes.find('\x1b'), std::string::npos) << escapes;
}

TEST_F(TracingTransportTest, FilesSentAndSavedAreShownBySize) {
  testing::TempDir dir;
  const std::string upload = dir.Join("petstore.yaml");
  testing::WriteFile(upload, std::string(1000, 'x'));
  const std::string saved = dir.Join("pets.zip");

  const std::string trace =
      Trace({.method = "POST",
             .url = "http://h/upload",
             .body_file = FileBody{.head = "--b\r\n\r\n", .path = upload, .tail = "\r\n--b--\r\n"},
             .download_to = saved},
            [&saved]() -> util::Result<Response> {
              testing::WriteFile(saved, std::string(300, 'z'));
              return Response{.status = 200};
            }());
  EXPECT_NE(trace.find("\n[1016 bytes: the file " + upload + " with a form around it]\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("\n[300 bytes saved to " + saved + "]\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("xxxx"), std::string::npos);
  EXPECT_EQ(trace.find("zzzz"), std::string::npos);
}

}  // namespace
}  // namespace oxtel::sdk::http
