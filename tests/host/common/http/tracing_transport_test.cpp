#include "host/common/http/tracing_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace oxtel::host::http {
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

// The user information of a document URL, in the query of a validation and
// in the JSON body of a generation, and echoed by the answer.
TEST_F(TracingTransportTest, ADocumentURLsPasswordIsHiddenInTheQueryAndTheBody) {
  const std::string document = "https://alice:s3cret-pw@docs.example.test/spec.json";
  const Response echo{
      .status = 400,
      .body = R"({"message": "no document at )" + document + R"(, password s3cret-pw"})"};
  const std::string validate = Trace({.method = "POST",
                                      .url = "https://sdkgen.example.test/sdkgen/api/validate",
                                      .query = {{"url", document}}},
                                     echo);
  const std::string generate =
      Trace({.method = "POST",
             .url = "https://sdkgen.example.test/sdkgen/api/generator/android",
             .body = R"({"name":"pets","swaggerUrl":")" + document + R"("})"},
            echo);
  for (const std::string& trace : {validate, generate}) {
    EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("alice"), std::string::npos) << trace;
    EXPECT_NE(trace.find(R"({"message": "no document at https://docs.example.test/spec.json, )"
                         R"(password [PRIVATE DATA HIDDEN]"})"),
              std::string::npos)
        << trace;
  }
  EXPECT_NE(validate.find("POST https://sdkgen.example.test/sdkgen/api/validate"
                          "?url=https%3A%2F%2Fdocs.example.test%2Fspec.json\n"),
            std::string::npos)
      << validate;
  EXPECT_NE(generate.find(R"({"name":"pets","swaggerUrl":"https://docs.example.test/spec.json"})"),
            std::string::npos)
      << generate;
}

// What a peer's text may hold, with nothing of it known from the request:
// each secret is found by its own spelling.
TEST_F(TracingTransportTest, PeersTextsAreMaskedByWhatTheySay) {
  const struct {
    std::string body;
    std::string shown;
  } cases[] = {
      // Member names are compared once unescaped, and under case folding.
      {R"({"access\u005ftoken": "tok-1", "Client\u005FSecret":"tok-2"})",
       R"({"access\u005ftoken": "[PRIVATE DATA HIDDEN]", "Client\u005FSecret":"[PRIVATE DATA HIDDEN]"})"},
      {"{\"pa\xc5\xbfsword\": \"tok-3\"}", "{\"pa\xc5\xbfsword\": \"[PRIVATE DATA HIDDEN]\"}"},
      {R"({"name": "access_token", "value": "kept"})",
       R"({"name": "access_token", "value": "kept"})"},
      // A form field inside a JSON text: the value only, up to its string's end.
      {R"({"next_url": "/v2/apps?page=2&access_token=tok-4", "resources": []})",
       R"({"next_url": "/v2/apps?page=2&access_token=[PRIVATE DATA HIDDEN]", "resources": []})"},
      {R"({"next_url": "/v2/apps?page=2\u0026access_token=tok-5\u0026x=1"})",
       R"({"next_url": "/v2/apps?page=2\u0026access_token=[PRIVATE DATA HIDDEN]\u0026x=1"})"},
      {R"({"next_url": "/v2/apps?access_token=tok\/6"})",
       R"({"next_url": "/v2/apps?access_token=[PRIVATE DATA HIDDEN]"})"},
      {"refused: access%5Ftoken=tok-7&x=1", "refused: access%5Ftoken=[PRIVATE DATA HIDDEN]&x=1"},
      // URLs lose their user information in every spelling.
      {R"({"url": "https:\/\/alice:tok-8@h\/x", "at": "https://bob:tok-9@h"})",
       R"({"url": "https:\/\/h\/x", "at": "https://h"})"},
      {"next=https%3A%2F%2Falice%3Atok-10%40h%2Fx&b=1", "next=https%3A%2F%2Fh%2Fx&b=1"},
      {"see https://h/a@b and bob@example.test", "see https://h/a@b and bob@example.test"},
  };
  for (const auto& c : cases) {
    const std::string trace = Trace({.url = "http://h/"}, Response{.status = 200, .body = c.body});
    EXPECT_NE(trace.find("\n\n" + c.shown + "\n\n"), std::string::npos) << c.body << "\n" << trace;
  }
}

// Each rule on its own: the secret stands only where that rule must find it.
TEST_F(TracingTransportTest, EachMaskingRuleHoldsOnItsOwn) {
  // A cookie the service sets, never sent.
  const std::string cookie =
      Trace({.url = "http://h/"},
            Response{.status = 200, .headers = {{"set-cookie", "sid=cookie-only-91; HttpOnly"}}});
  EXPECT_NE(cookie.find("\nset-cookie: [PRIVATE DATA HIDDEN]\n"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("cookie-only"), std::string::npos) << cookie;

  // A client secret in an application's environment.
  const std::string env =
      Trace({.url = "http://h/v2/apps/a1/env"},
            Response{.status = 200,
                     .body = R"({"system_env_json":{"VCAP_SERVICES":{"xsuaa":[{"credentials":)"
                             R"({"clientid":"sb-x","client_secret":"env-secret-42"}}]}}})"});
  EXPECT_NE(env.find(R"("clientid":"sb-x","client_secret":"[PRIVATE DATA HIDDEN]")"),
            std::string::npos)
      << env;

  // The bare token, known only from the Authorization header, echoed.
  const std::string echo =
      Trace({.url = "http://h/", .headers = {{"Authorization", "bearer echo-token-77"}}},
            Response{.status = 401, .body = R"({"description": "echo-token-77 is not valid"})"});
  EXPECT_NE(echo.find(R"({"description": "[PRIVATE DATA HIDDEN] is not valid"})"),
            std::string::npos)
      << echo;

  // A transport error text holding the token.
  const std::string error =
      Trace({.url = "http://h/", .headers = {{"Authorization", "Bearer err-token-55"}}},
            util::Fail("proxy refused the credentials err-token-55"));
  EXPECT_NE(error.find("\nproxy refused the credentials [PRIVATE DATA HIDDEN]\n"),
            std::string::npos)
      << error;
}

// Bodies are masked before they are cut: a secret at the cut shows no part.
TEST_F(TracingTransportTest, ASecretAtTheCutShowsNoPart) {
  const std::string token = "cut-token-0123456789";
  const auto padded = [](std::size_t size, const std::string& tail) {
    return std::string(size - tail.size(), 'p') + tail;
  };
  const std::string field = R"(,"refresh_token":")" + token + "\"";
  const struct {
    std::string body;
    std::string authorization;
  } cases[] = {
      {padded(4096, field), ""},                                      // exactly the cut size
      {padded(4096 + 10, field) + "}", ""},                           // the value across the cut
      {padded(4096 + 10, "bare " + token) + "!", "Bearer " + token},  // a token sent
  };
  for (const auto& c : cases) {
    Request request{.url = "http://h/"};
    if (!c.authorization.empty()) request.headers.push_back({"Authorization", c.authorization});
    const std::string trace = Trace(request, Response{.status = 200, .body = c.body});
    EXPECT_EQ(trace.find("cut-token"), std::string::npos) << c.body.size() << "\n" << trace;
    EXPECT_EQ(trace.find("0123456789"), std::string::npos) << c.body.size() << "\n" << trace;
  }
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
}  // namespace oxtel::host::http
